// The machine's rules and routes as text, and their comparison with what the
// Blockers on it believe they put there.
#ifndef OSTRA_TESTS_RELIABILITY_MACHINEPICTURE_H_
#define OSTRA_TESTS_RELIABILITY_MACHINEPICTURE_H_

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "blocker/Blocker.h"
#include "machines/simulated/SimulatedMachine.h"
#include "support/BlockerInternals.h"

namespace ostra::testing {

constexpr uint32_t kManagedRouteMetric = 100;
constexpr char kOurFilterName[] = "Veltrix Ostra block rule";

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The routes as "DEST IFINDEX"; with `managedOnly`, those of the managed
// route's metric only (other software's routes here have another).
inline std::vector<std::string> routesOf(SimulatedMachine& machine, bool managedOnly) {
  std::vector<std::string> routes;
  for (const std::string& line : linesOf(machine.listRoutes())) {
    std::istringstream fields(line);
    std::string destination;
    uint32_t interfaceIndex = 0, metric = 0;
    fields >> destination >> interfaceIndex >> metric;
    if (managedOnly && metric != kManagedRouteMetric) continue;
    routes.push_back(destination + " " + std::to_string(interfaceIndex));
  }
  return routes;
}

// The ids of our block rules.
inline std::set<uint64_t> ourFilterIds(SimulatedMachine& machine) {
  std::set<uint64_t> ids;
  const std::string name = kOurFilterName;
  for (const std::string& line : linesOf(machine.listFilters())) {
    if (line.size() > name.size() &&
        line.compare(line.size() - name.size(), std::string::npos, name) == 0) {
      ids.insert(std::stoull(line));
    }
  }
  return ids;
}

// Compares the Blockers' pictures with the machine once everything has
// settled: every rule and route that an entry names exists, and every rule
// and managed route of ours in the machine is named by an entry of one of
// them (rules also by the list kept for the last try). Up to
// `unnamedRoutesAllowed` managed routes may be named by nothing. Each
// Blocker is read on its worker. Returns what differs, or nothing.
inline std::string auditAgainstMachine(const std::vector<Blocker*>& blockers,
                                       SimulatedMachine& machine, size_t unnamedRoutesAllowed) {
  const std::set<uint64_t> filters = ourFilterIds(machine);
  const std::vector<std::string> routes = routesOf(machine, false);
  const std::set<std::string> table(routes.begin(), routes.end());
  std::ostringstream problems;
  std::set<uint64_t> named;
  std::set<std::string> routed;
  for (Blocker* blocker : blockers) {
    static_cast<void>(BlockerInternals::schedule(*blocker, "audit", Wait::kUntilHandled, [&] {
      named.insert(BlockerInternals::keptBlockRules(*blocker).begin(),
                   BlockerInternals::keptBlockRules(*blocker).end());
      for (const auto& [key, entry] : BlockerInternals::entryTable(*blocker).entries()) {
        if (entry->blockRule.filterId() != 0) {
          named.insert(entry->blockRule.filterId());
          if (filters.count(entry->blockRule.filterId()) == 0) {
            problems << " " << key << " names block rule " << entry->blockRule.filterId()
                     << ", which is gone;";
          }
        }
        if (entry->route.inPlace()) {
          const std::string route =
              std::string(key) + " " + std::to_string(entry->route.interfaceIndex());
          routed.insert(route);
          if (table.count(route) == 0) {
            problems << " " << key << " is routed, but the table has no " << route << ";";
          }
        }
      }
    }));
  }
  for (const uint64_t id : filters) {
    if (named.count(id) == 0) problems << " block rule " << id << " is named by nothing;";
  }
  std::vector<std::string> unnamed;
  for (const std::string& route : routesOf(machine, true)) {
    if (routed.count(route) == 0) unnamed.push_back(route);
  }
  if (unnamed.size() > unnamedRoutesAllowed) {
    problems << " managed routes named by nothing:";
    for (const std::string& route : unnamed) problems << " " << route << ";";
  }
  return problems.str();
}

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_RELIABILITY_MACHINEPICTURE_H_
