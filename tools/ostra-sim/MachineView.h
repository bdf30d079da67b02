// What the simulated machine holds, read through simulation.h, and its
// forms for people (aligned tables) and for scripts (JSON).
#ifndef OSTRA_TOOLS_OSTRASIM_MACHINEVIEW_H_
#define OSTRA_TOOLS_OSTRASIM_MACHINEVIEW_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ostra::sim {

struct RouteRow {
  std::string destination;  // always with "/length"
  uint32_t interfaceIndex;
  uint32_t metric;
  uint32_t protocol;
  std::string nextHop;  // an address; the unspecified one: on-link
};

struct FilterRow {
  uint64_t id;
  std::string layer;      // "v4", "v6"
  std::string action;     // "block", "permit"
  std::string condition;  // "a.b.c.d/len", host bits kept
  std::string name;
};

struct CountRow {
  const char* name;  // as OstraSim_Count takes it
  uint32_t value;
};

// In table order, in id order, and in a fixed order of the count names.
std::vector<RouteRow> readRoutes();
std::vector<FilterRow> readFilters();
std::vector<CountRow> readCounts();

struct MachineState {
  std::vector<RouteRow> routes;
  std::vector<FilterRow> filters;
  std::vector<CountRow> counts;
};

MachineState readMachineState();

// The names that OstraSim_Count knows.
const std::vector<const char*>& countNames();

// Aligned tables with a heading line; no trailing line feed.
std::string routesTable(const std::vector<RouteRow>& routes);
std::string filtersTable(const std::vector<FilterRow>& filters);
std::string countsTable(const std::vector<CountRow>& counts);

// {"routes": [...], "filters": [...], "counts": {...},
//  "afterUninitialize": {"routes": [...], "filters": [...], "counts": {...}}}
std::string stateJson(const MachineState& atTheEnd, const MachineState& afterUninitialize);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_MACHINEVIEW_H_
