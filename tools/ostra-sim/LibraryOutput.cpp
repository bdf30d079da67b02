#include "LibraryOutput.h"

#include <string>
#include <utility>

namespace ostra::sim {

LibraryOutput::LibraryOutput(std::function<void(std::string_view)> sink)
    : sink_(std::move(sink)), standardOutput_(stdout) {
  std::fflush(stdout);
  cookie_io_functions_t functions{};
  functions.write = &LibraryOutput::write;
  captured_ = fopencookie(this, "w", functions);
  if (captured_ == nullptr) return;  // the prints then stay where they were
  // Unbuffered, each print reaches the sink whole, as one write.
  std::setvbuf(captured_, nullptr, _IONBF, 0);
  stdout = captured_;
}

LibraryOutput::~LibraryOutput() {
  if (captured_ == nullptr) return;
  stdout = standardOutput_;
  std::fclose(captured_);
}

ssize_t LibraryOutput::write(void* cookie, const char* data, size_t size) {
  static_cast<LibraryOutput*>(cookie)->sink_(std::string_view(data, size));
  return static_cast<ssize_t>(size);
}

std::string libraryOutputLine(std::string_view text) {
  return "[stdout] " + std::string(text);
}

}  // namespace ostra::sim
