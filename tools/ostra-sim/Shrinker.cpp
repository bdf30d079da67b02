/*
 * Shortens a failing run greedily. Each candidate is a copy of the best steps so far with
 * something cut out; it is replayed through the caller's function and becomes the new best only if
 * it still breaks the same invariant. Whole steps go first, then single words of list commands,
 * then steps again. All passes draw on one budget of replays and time, and the best run so far is
 * the result when it runs out.
 */
#include "Shrinker.h"

#include <utility>

namespace ostra::sim {

namespace {

bool isList(const Words& words) {
  return words.size() >= 2 && (words[0] == "blacklist" || words[0] == "greylist" ||
                               words[0] == "exclusion" || words[0] == "forwarding");
}

class Shrinking {
 public:
  // `broken.violation` must be set, since its invariant is read here. The time budget starts
  // running here as well.
  Shrinking(const RunOutcome& broken,
            const std::function<RunOutcome(const std::vector<Step>&)>& replay,
            const ShrinkBudget& budget)
      : replay_(replay),
        budget_(budget),
        invariant_(broken.violation->invariant),
        deadline_(std::chrono::steady_clock::now() + budget.time) {
    best_.run = broken;
  }

  ShrinkOutcome run() {
    dropSteps();
    dropListLines();
    // Lines gone may let more steps go.
    dropSteps();
    return std::move(best_);
  }

 private:
  bool spent() const {
    return best_.replays >= budget_.replays || std::chrono::steady_clock::now() >= deadline_;
  }

  // Keeps the steps when they still break the invariant, cut after the step that breaks it.
  bool tryKeeping(const std::vector<Step>& steps) {
    // The budget is checked between replays only, so a replay under way may run past the deadline.
    if (spent()) return false;
    ++best_.replays;
    RunOutcome outcome = replay_(steps);
    // A break of another invariant is a different finding, and a bad step means that the cut made
    // the scenario itself wrong; neither may replace the best run.
    if (!outcome.violation || outcome.violation->invariant != invariant_ || !outcome.badStep.empty())
      return false;
    const size_t replays = best_.replays;
    best_.run = std::move(outcome);
    best_.replays = replays;
    return true;
  }

  const std::vector<Step>& steps() const { return best_.run.steps; }

  // Chunks of halving size, as delta debugging drops them.
  void dropSteps() {
    // With 9 steps the chunk is 4: steps 1 to 4 are left out, then, if they were needed, 5 to 8,
    // while step 9 stays. A single step gives chunk 0 and no try.
    size_t chunk = steps().size() / 2;
    while (chunk >= 1 && !spent()) {
      bool dropped = false;
      // The breaking step stays: it is what shows the break.
      for (size_t start = 0; start + 1 < steps().size() && !spent();) {
        const size_t end = std::min(start + chunk, steps().size() - 1);
        std::vector<Step> candidate;
        for (size_t i = 0; i < steps().size(); ++i) {
          if (i < start || i >= end) candidate.push_back(steps()[i]);
        }
        // After a success `start` stays, because the steps behind the gap have moved up to it.
        if (tryKeeping(candidate)) {
          dropped = true;
        } else {
          start = end;
        }
      }
      // A size that dropped something gets another pass, since steps that were needed before may
      // now be free to go.
      if (!dropped) chunk /= 2;
    }
  }

  // Whether the step still has that list command with a line at `word`.
  bool hasListLine(size_t step, size_t line, size_t word) const {
    // Checked anew before each try, because a run just adopted may have been cut to fewer steps.
    return step < steps().size() && line < steps()[step].lines.size() &&
           isList(steps()[step].lines[line]) && word < steps()[step].lines[line].size();
  }

  void dropListLines() {
    for (size_t step = 0; step < steps().size(); ++step) {
      for (size_t line = 0; step < steps().size() && line < steps()[step].lines.size(); ++line) {
        size_t word = 2;
        while (!spent() && hasListLine(step, line, word)) {
          std::vector<Step> candidate = steps();
          Words& words = candidate[step].lines[line];
          words.erase(words.begin() + static_cast<ptrdiff_t>(word));
          // A removal moves the next word to this index, so only a refused one advances it.
          if (!tryKeeping(candidate)) ++word;
        }
      }
    }
  }

  const std::function<RunOutcome(const std::vector<Step>&)>& replay_;
  const ShrinkBudget budget_;
  const std::string invariant_;
  const std::chrono::steady_clock::time_point deadline_;
  ShrinkOutcome best_;
};

}  // namespace

ShrinkOutcome shrink(const RunOutcome& broken,
                     const std::function<RunOutcome(const std::vector<Step>&)>& replay,
                     const ShrinkBudget& budget) {
  return Shrinking(broken, replay, budget).run();
}

}  // namespace ostra::sim
