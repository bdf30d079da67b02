/*
 * Reads the simulated machine's routes, filters and counts into rows and prints those rows as
 * tables or JSON. The read functions turn the text listings of simulation.h into rows: the listing
 * is fetched whole, split into lines, and each line split at white space. The table and JSON
 * functions work on such rows alone and never ask the machine again, so a state read earlier can
 * be printed after the machine has changed.
 */
#include "MachineView.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "Values.h"
#include "ostra/simulation.h"

namespace ostra::sim {

namespace {

// The whole text of a listing, also when it grows between two calls.
template <typename List>
std::string listing(List list) {
  // The list call returns the length of the text, and only a length below the buffer size counts
  // as complete. A listing of 5000 bytes does not fit in 4096, so the next try has 10001 bytes;
  // the doubling leaves room for growth in between.
  std::string text(4096, '\0');
  while (true) {
    const uint32_t length = list(text.data(), static_cast<uint32_t>(text.size()));
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.assign(static_cast<size_t>(length) * 2 + 1, '\0');
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

// A row may have fewer cells than the heading but not more, since the widths are indexed by
// heading column. Widths count bytes, so text beyond ASCII can shift the columns after it.
std::string table(const std::vector<std::string>& heading,
                  const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const std::string& title : heading) widths.push_back(title.size());
  for (const auto& row : rows) {
    for (size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], row[column].size());
    }
  }
  std::string text;
  auto append = [&](const std::vector<std::string>& cells) {
    if (!text.empty()) text += '\n';
    std::string line;
    for (size_t column = 0; column < cells.size(); ++column) {
      line += cells[column];
      if (column + 1 < cells.size()) line.append(widths[column] - cells[column].size() + 2, ' ');
    }
    text += line;
  };
  append(heading);
  for (const auto& row : rows) append(row);
  if (rows.empty()) text += "\n(none)";
  return text;
}

std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

// The three members of a state, each line indented by `indent`; no line
// feed after the last.
std::string stateMembers(const MachineState& state, const std::string& indent) {
  std::string json = indent + "\"routes\": [";
  for (size_t i = 0; i < state.routes.size(); ++i) {
    const RouteRow& route = state.routes[i];
    // The separator goes before each entry, so none follows the last one. An empty list closes on
    // its own line as [].
    json += i == 0 ? "\n" : ",\n";
    json += indent + "  {\"destination\": " + jsonString(route.destination) +
            ", \"interface\": " + std::to_string(route.interfaceIndex) +
            ", \"metric\": " + std::to_string(route.metric) +
            ", \"protocol\": " + std::to_string(route.protocol) +
            ", \"nextHop\": " + jsonString(route.nextHop) + "}";
  }
  json += state.routes.empty() ? "],\n" : "\n" + indent + "],\n";
  json += indent + "\"filters\": [";
  for (size_t i = 0; i < state.filters.size(); ++i) {
    const FilterRow& filter = state.filters[i];
    json += i == 0 ? "\n" : ",\n";
    json += indent + "  {\"id\": " + std::to_string(filter.id) +
            ", \"layer\": " + jsonString(filter.layer) +
            ", \"action\": " + jsonString(filter.action) +
            ", \"condition\": " + jsonString(filter.condition) +
            ", \"name\": " + jsonString(filter.name) + "}";
  }
  json += state.filters.empty() ? "],\n" : "\n" + indent + "],\n";
  json += indent + "\"counts\": {";
  for (size_t i = 0; i < state.counts.size(); ++i) {
    json += i == 0 ? "\n" : ",\n";
    json += indent + "  " + jsonString(state.counts[i].name) + ": " +
            std::to_string(state.counts[i].value);
  }
  json += state.counts.empty() ? "}" : "\n" + indent + "}";
  return json;
}

}  // namespace

std::vector<RouteRow> readRoutes() {
  std::vector<RouteRow> routes;
  for (const std::string& line : lines(listing(OstraSim_ListRoutes))) {
    std::istringstream fields(line);
    RouteRow route;
    // A line without all five fields, or with a number that does not read, gives no row.
    if (fields >> route.destination >> route.interfaceIndex >> route.metric >> route.protocol >>
        route.nextHop) {
      routes.push_back(std::move(route));
    }
  }
  return routes;
}

std::vector<FilterRow> readFilters() {
  std::vector<FilterRow> filters;
  for (const std::string& line : lines(listing(OstraSim_ListFilters))) {
    std::istringstream fields(line);
    FilterRow filter;
    if (!(fields >> filter.id >> filter.layer >> filter.action >> filter.condition)) continue;
    // The name is the rest of the line, since it may contain spaces. A filter without a name still
    // gives a row, with an empty name.
    std::getline(fields >> std::ws, filter.name);
    filters.push_back(std::move(filter));
  }
  return filters;
}

const std::vector<const char*>& countNames() {
  // The rows of readCounts keep these pointers; they stay valid because they point at string
  // literals.
  static const std::vector<const char*> names = {
      "filters", "sublayers", "sessions", "subscriptions", "routeRegistrations", "rasConnections"};
  return names;
}

std::vector<CountRow> readCounts() {
  std::vector<CountRow> counts;
  for (const char* name : countNames()) counts.push_back({name, OstraSim_Count(name)});
  return counts;
}

// The three reads run in this order, one after the other and not as one snapshot: a change between
// them shows only in the later ones.
MachineState readMachineState() { return {readRoutes(), readFilters(), readCounts()}; }

std::string routesTable(const std::vector<RouteRow>& routes) {
  std::vector<std::vector<std::string>> rows;
  for (const RouteRow& route : routes) {
    // The unspecified address of either family means that no gateway is used.
    const bool onLink = route.nextHop == "0.0.0.0" || route.nextHop == "::";
    rows.push_back({route.destination, interfaceIndexText(route.interfaceIndex),
                    std::to_string(route.metric), std::to_string(route.protocol),
                    onLink ? "on-link" : route.nextHop});
  }
  return table({"DESTINATION", "INTERFACE", "METRIC", "PROTOCOL", "NEXT-HOP"}, rows);
}

std::string filtersTable(const std::vector<FilterRow>& filters) {
  std::vector<std::vector<std::string>> rows;
  for (const FilterRow& filter : filters) {
    rows.push_back(
        {std::to_string(filter.id), filter.layer, filter.action, filter.condition, filter.name});
  }
  return table({"ID", "LAYER", "ACTION", "CONDITION", "NAME"}, rows);
}

std::string countsTable(const std::vector<CountRow>& counts) {
  std::vector<std::vector<std::string>> rows;
  for (const CountRow& count : counts) rows.push_back({count.name, std::to_string(count.value)});
  return table({"COUNT", "VALUE"}, rows);
}

// The second state is nested in the first one's object, so its members are indented two steps
// further. No line feed follows the closing brace.
std::string stateJson(const MachineState& atTheEnd, const MachineState& afterUninitialize) {
  return "{\n" + stateMembers(atTheEnd, "  ") + ",\n  \"afterUninitialize\": {\n" +
         stateMembers(afterUninitialize, "    ") + "\n  }\n}";
}

}  // namespace ostra::sim
