// Marks the calling thread, for the length of a scope, as inside a platform
// notification of one handle (a drop event, a route change, a dial's
// progress): a host callback made there must not wait for anything that
// stops that kind of report, since stopping it waits for the callback to
// return. Scopes nest; the handle is named by its instance number, which is
// never reused.
#ifndef OSTRA_TASKS_NOTIFICATIONSCOPE_H_
#define OSTRA_TASKS_NOTIFICATIONSCOPE_H_

#include <cstdint>

namespace ostra {

class NotificationScope {
 public:
  enum class Report { kDialProgress, kOther };

  explicit NotificationScope(uint32_t instanceId, Report report = Report::kOther) noexcept;
  ~NotificationScope();

  NotificationScope(const NotificationScope&) = delete;
  NotificationScope& operator=(const NotificationScope&) = delete;

  // Whether the calling thread is inside a notification of that handle, at
  // any depth.
  static bool inside(uint32_t instanceId) noexcept;
  // Whether the innermost notification of that handle that the calling
  // thread is inside is a report of its dial's progress.
  static bool insideDialProgress(uint32_t instanceId) noexcept;

 private:
  const uint32_t instanceId_;
  const Report report_;
  NotificationScope* const outer_;  // the scope this one is nested in; null: none
};

}  // namespace ostra

#endif  // OSTRA_TASKS_NOTIFICATIONSCOPE_H_
