// Marks the calling thread, for the length of an export, as inside a call of
// one handle. A host callback made there (a trace line of the export, on
// this thread) must not tear the handle down, since the export goes on using
// it once the callback returns; and a call made from a callback inside the
// handle's own Uninitialize finds a handle that is going away. Scopes nest;
// a handle is named by its address, which no other live handle has, so that
// the test reads nothing of a handle that is being destroyed.
#ifndef OSTRA_LIBRARY_EXPORTSCOPE_H_
#define OSTRA_LIBRARY_EXPORTSCOPE_H_

namespace ostra {

class ExportScope {
 public:
  // Whether the export uses the handle or tears it down.
  enum class Kind { kUse, kTeardown };

  ExportScope(const void* handle, Kind kind) noexcept;
  ~ExportScope();

  ExportScope(const ExportScope&) = delete;
  ExportScope& operator=(const ExportScope&) = delete;

  // Whether the calling thread is inside an export of that handle of either
  // kind, at any depth; and whether inside its teardown.
  static bool insideCall(const void* handle) noexcept;
  static bool insideTeardown(const void* handle) noexcept;

 private:
  const void* const handle_;
  const Kind kind_;
  ExportScope* const outer_;  // the scope this one is nested in; null: none
};

}  // namespace ostra

#endif  // OSTRA_LIBRARY_EXPORTSCOPE_H_
