/*
 * Links the open scopes of each thread into a list through their outer pointers, which the queries
 * walk from the innermost outwards.
 */
#include "tasks/NotificationScope.h"

namespace ostra {

namespace {

// The innermost open scope of this thread.
thread_local NotificationScope* innermost = nullptr;

}  // namespace

NotificationScope::NotificationScope(uint32_t instanceId, Report report) noexcept
    : instanceId_(instanceId), report_(report), outer_(innermost) {
  innermost = this;
}

// Scopes must end in reverse order, on the thread that opened them.
NotificationScope::~NotificationScope() { innermost = outer_; }

bool NotificationScope::inside(uint32_t instanceId) noexcept {
  for (const NotificationScope* scope = innermost; scope != nullptr; scope = scope->outer_) {
    if (scope->instanceId_ == instanceId) return true;
  }
  return false;
}

bool NotificationScope::insideDialProgress(uint32_t instanceId) noexcept {
  for (const NotificationScope* scope = innermost; scope != nullptr; scope = scope->outer_) {
    // The nearest match decides: kOther for 7 nested in kDialProgress for 7 answers false.
    if (scope->instanceId_ == instanceId) return scope->report_ == Report::kDialProgress;
  }
  return false;
}

}  // namespace ostra
