#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <utility>

#include "LibraryOutput.h"

namespace ostra::sim {

namespace {

constexpr DWORD kPipeBytes = 1 << 16;
// How often the thread of its own empties the pipe.
constexpr DWORD kPollMilliseconds = 5;

// Reads one whole message; false once the pipe has ended.
bool readMessage(HANDLE pipe, std::string& message) {
  message.clear();
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
      message.append(buffer, got);
      return true;
    }
    if (GetLastError() != ERROR_MORE_DATA) return false;
    message.append(buffer, got);  // a message longer than the buffer
  }
}

// A pipe in message mode keeps the writes apart: each read returns what one
// write wrote, so each print of the library reaches the sink whole and alone.
bool openMessagePipe(HANDLE& reading, HANDLE& writing) {
  const std::wstring name =
      L"\\\\.\\pipe\\ostra-sim-library-output-" + std::to_wstring(GetCurrentProcessId());
  reading = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
                             kPipeBytes, 0, nullptr);
  if (reading == INVALID_HANDLE_VALUE) return false;
  writing = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (writing == INVALID_HANDLE_VALUE) {
    CloseHandle(reading);
    return false;
  }
  return true;
}

}  // namespace

LibraryOutput::LibraryOutput(std::function<void(std::string_view)> sink)
    : sink_(std::move(sink)), standardOutput_(stdout) {
  std::fflush(stdout);
  HANDLE reading;
  HANDLE writing;
  if (!openMessagePipe(reading, writing)) return;  // the prints then stay where they were
  const int writingEnd = _open_osfhandle(reinterpret_cast<intptr_t>(writing), _O_BINARY);
  savedOutput_ = _dup(_fileno(stdout));
  std::FILE* results = savedOutput_ >= 0 ? _fdopen(savedOutput_, "wb") : nullptr;
  if (writingEnd < 0 || results == nullptr || _dup2(writingEnd, _fileno(stdout)) != 0) {
    if (results != nullptr) std::fclose(results);
    if (writingEnd >= 0) _close(writingEnd);
    CloseHandle(reading);
    savedOutput_ = -1;
    return;
  }
  _close(writingEnd);
  pipeReading_ = reading;
  standardOutput_ = results;
  // Unbuffered, so that the library's prints are written as they are made.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  reader_ = std::thread([this] {
    while (!stopping_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!deliverAvailable()) return;
      }
      Sleep(kPollMilliseconds);
    }
  });
}

LibraryOutput::~LibraryOutput() {
  if (pipeReading_ == nullptr) return;
  // Standard output is the process's again, which closes the pipe's writing
  // end; what is left in the pipe then goes to the sink.
  std::fflush(stdout);
  std::fflush(standardOutput_);
  _dup2(_fileno(standardOutput_), _fileno(stdout));
  stopping_ = true;
  reader_.join();
  readToTheEnd();
  CloseHandle(pipeReading_);
  std::fclose(standardOutput_);
}

void LibraryOutput::deliverPending() {
  if (pipeReading_ == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  deliverAvailable();
}

bool LibraryOutput::deliverAvailable() {
  std::string message;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipeReading_, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    if (!readMessage(pipeReading_, message)) return false;
    sink_(message);
  }
}

void LibraryOutput::readToTheEnd() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string message;
  while (readMessage(pipeReading_, message)) sink_(message);
}

std::string libraryOutputLine(std::string_view text) { return "[stdout] " + std::string(text); }

}  // namespace ostra::sim
