/*
 * Links a thread's open scopes, innermost first, in a list running through the scope objects
 * themselves.
 */
#include "tasks/NotificationScope.h"

namespace ostra {

namespace {

// The innermost open scope of this thread.
thread_local NotificationScope* innermost = nullptr;

}  // namespace

NotificationScope::NotificationScope(uint32_t instanceId) noexcept
    : instanceId_(instanceId), outer_(innermost) {
  innermost = this;
}

// Scopes must close in reverse order on the thread that opened them, or the list would break.
NotificationScope::~NotificationScope() { innermost = outer_; }

bool NotificationScope::inside(uint32_t instanceId) noexcept {
  for (const NotificationScope* scope = innermost; scope != nullptr; scope = scope->outer_) {
    if (scope->instanceId_ == instanceId) return true;
  }
  return false;
}

}  // namespace ostra
