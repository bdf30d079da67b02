// Keeps what the library prints on standard output (its notice for each IPv6
// address that it reads) apart from the tool's own results. While a
// LibraryOutput lives, the C library's `stdout` is a stream of its own whose
// every print reaches the sink as one text, and the tool writes its results
// to results(): the process's standard output.
#ifndef OSTRA_TOOLS_OSTRASIM_LIBRARYOUTPUT_H_
#define OSTRA_TOOLS_OSTRASIM_LIBRARYOUTPUT_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#if defined(_WIN32)
#include <atomic>
#include <mutex>
#include <thread>
#endif

namespace ostra::sim {

class LibraryOutput {
 public:
  // The sink is called on the thread that prints, with the text of one print.
  explicit LibraryOutput(std::function<void(std::string_view)> sink);
  ~LibraryOutput();  // `stdout` is the process's standard output again

  LibraryOutput(const LibraryOutput&) = delete;
  LibraryOutput& operator=(const LibraryOutput&) = delete;

  // The stream of the tool's results: the process's standard output.
  std::FILE* results() const { return standardOutput_; }

  // Hands the sink, on the calling thread, every print made before the call
  // that it has not had yet, so that what the caller writes next comes after
  // them. Must not be called from the sink.
#if defined(_WIN32)
  void deliverPending();
#else
  void deliverPending() {}  // each print reaches the sink as it is made
#endif

 private:
#if defined(_WIN32)
  // The library shares the process's C run-time, and so its `stdout`: that
  // stream's descriptor becomes a pipe, and the results go to a copy of the
  // process's standard output. The pipe is emptied into the sink by
  // deliverPending and, so that it never fills, by a thread of its own now
  // and then; both under `mutex_`, so the prints keep their order.
  bool deliverAvailable();  // false once the pipe is broken
  void readToTheEnd();

  int savedOutput_ = -1;
  void* pipeReading_ = nullptr;  // HANDLE
  std::mutex mutex_;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
#else
  static ssize_t write(void* cookie, const char* data, size_t size);
#endif

  const std::function<void(std::string_view)> sink_;
  std::FILE* standardOutput_;
  std::FILE* captured_ = nullptr;
};

// The text of one print of the library, as the tool shows it on a line of
// its own: "[stdout] TEXT".
std::string libraryOutputLine(std::string_view text);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_LIBRARYOUTPUT_H_
