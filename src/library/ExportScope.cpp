#include "library/ExportScope.h"

namespace ostra {

namespace {

// The innermost open scope of this thread.
thread_local ExportScope* innermost = nullptr;

}  // namespace

ExportScope::ExportScope(const void* handle, Kind kind) noexcept
    : handle_(handle), kind_(kind), outer_(innermost) {
  innermost = this;
}

ExportScope::~ExportScope() { innermost = outer_; }

bool ExportScope::insideCall(const void* handle) noexcept {
  for (const ExportScope* scope = innermost; scope != nullptr; scope = scope->outer_) {
    if (scope->handle_ == handle) return true;
  }
  return false;
}

bool ExportScope::insideTeardown(const void* handle) noexcept {
  for (const ExportScope* scope = innermost; scope != nullptr; scope = scope->outer_) {
    if (scope->handle_ == handle && scope->kind_ == Kind::kTeardown) return true;
  }
  return false;
}

}  // namespace ostra
