// The outcome of one scenario command: done, refused because the scenario
// itself is wrong (a typo, a missing argument, a list file that cannot be
// read), or an expectation that did not hold.
#ifndef OSTRA_TOOLS_OSTRASIM_STATUS_H_
#define OSTRA_TOOLS_OSTRASIM_STATUS_H_

#include <string>
#include <utility>

namespace ostra::sim {

class Status {
 public:
  enum class Kind { kOk, kBadInput, kFailed };

  static Status ok() { return Status(Kind::kOk, std::string()); }
  static Status badInput(std::string message) {
    return Status(Kind::kBadInput, std::move(message));
  }
  static Status failed(std::string message) { return Status(Kind::kFailed, std::move(message)); }

  bool isOk() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_STATUS_H_
