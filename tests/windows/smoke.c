/* Smoke host for ostra.dll: loads the DLL as a host would, binds the eleven
 * exports by their decorated names and drives one handle. Under Wine the
 * filtering engine may refuse to open; then the failing step's error trace
 * must have arrived and the handle must be null. Exits 0 when everything seen
 * matches, 1 otherwise, printing every line received on a mismatch. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "ostra/ostra.h"

/* Binds the exports first and stops if one is missing, since the later calls go through those
   pointers. It then makes the calls that need no handle, initializes, and either drives the handle
   through one route validation or looks for the trace of the step that failed. The trace callbacks
   store their lines in `received` under its lock, and the expectations search there afterwards. A
   mismatch is only counted, so one run shows them all and the count decides the exit code. */
typedef uint32_t(OSTRA_CALL* InitializeProc)(OstraAddressCallback, OstraAddressCallback, uint32_t,
                                             OstraTraceCallback, OstraTraceCallback,
                                             OstraTraceCallback, OstraTraceCallback,
                                             OstraTraceCallback, OstraHandle*);
/* Takes the address of the handle, not the handle, because a successful call also sets the
   caller's variable to null. */
typedef uint32_t(OSTRA_CALL* UninitializeProc)(OstraHandle*);
typedef void(OSTRA_CALL* HandleProc)(OstraHandle);
typedef uint32_t(OSTRA_CALL* DisconnectByNameProc)(OstraHandle, const wchar_t*);

/* The values index kLevelNames, so both must keep the same order; kLevels is their count. */
enum { kError, kEvent, kNotice, kDebug, kVerbose, kLevels };
static const char* const kLevelNames[kLevels] = {"error", "event", "notice", "debug", "verbose"};

/* Lines beyond this number are dropped without counting as a failure. */
#define MAX_LINES 20000

/* Every line received, narrowed to ASCII ('?' for anything else). The
 * callbacks arrive on the host's thread and on the library's worker. */
static struct {
  /* Must be initialized before the first callback can arrive, hence at the very start of main. */
  CRITICAL_SECTION lock;
  int count;
  int level[MAX_LINES];
  char* text[MAX_LINES];
} received;

static int failures;

/* Copies the line, because the text is kept long after the callback has returned. The copy is made
   before the lock is taken, so the host's thread and the worker hold each other up only for the
   few stores into the arrays. */
static void record(int level, const wchar_t* line) {
  size_t length = wcslen(line);
  char* text = malloc(length + 1);
  if (text == NULL) return;
  for (size_t i = 0; i < length; ++i) text[i] = line[i] < 128 ? (char)line[i] : '?';
  text[length] = '\0';
  EnterCriticalSection(&received.lock);
  if (received.count < MAX_LINES) {
    received.level[received.count] = level;
    received.text[received.count++] = text;
    /* The array owns the copy now. Clearing the pointer turns the free below into a no-op, so that
       it releases only a line that found no room. */
    text = NULL;
  }
  LeaveCriticalSection(&received.lock);
  free(text);
}

static void OSTRA_CALL onError(const wchar_t* line) { record(kError, line); }
static void OSTRA_CALL onEvent(const wchar_t* line) { record(kEvent, line); }
static void OSTRA_CALL onNotice(const wchar_t* line) { record(kNotice, line); }
static void OSTRA_CALL onDebug(const wchar_t* line) { record(kDebug, line); }
static void OSTRA_CALL onVerbose(const wchar_t* line) { record(kVerbose, line); }
/* Accepts the addresses but checks nothing about them; Initialize is simply given a callable
   function. */
static void OSTRA_CALL onAddress(const char* address) { (void)address; }

static void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("smoke: FAILED: ", stdout);
  vprintf(format, args);
  fputc('\n', stdout);
  va_end(args);
  /* The run goes on after a failure; main reads this count once the exports are bound and again at
     the end. */
  ++failures;
}

/* Whether `level` received a line that starts with `prefix` (exactly equals
 * it when `whole` is set). */
static int receivedLine(int level, const char* prefix, int whole) {
  int found = 0;
  size_t length = strlen(prefix);
  EnterCriticalSection(&received.lock);
  for (int i = 0; i < received.count && !found; ++i) {
    if (received.level[i] != level) continue;
    /* Nonzero ends the loop, so the first match is enough. The level has already been compared, so
       the same text at another level does not count. */
    found = whole ? strcmp(received.text[i], prefix) == 0
                  : strncmp(received.text[i], prefix, length) == 0;
  }
  LeaveCriticalSection(&received.lock);
  return found;
}

static void expectLine(int level, const char* prefix, int whole) {
  if (!receivedLine(level, prefix, whole)) {
    fail("no %s line %s \"%s\"", kLevelNames[level], whole ? "equal to" : "starting with", prefix);
  }
}

/* As the generic function pointer type, which casts to any other. */
typedef void (*AnyProc)(void);

/* Returns null for a missing export after counting the failure, so the caller has to look at
   `failures` before it uses the pointer. */
static AnyProc bindExport(HMODULE dll, const char* name) {
  FARPROC proc = GetProcAddress(dll, name);
  if (proc == NULL) fail("export %s not found", name);
  return (AnyProc)proc;
}

/* The error traces of Initialize's steps that carry the failing code. */
static int initializeFailureTraced(uint32_t code) {
  /* Each text holds exactly one %u, which the loop fills with the code that Initialize returned:
     for 5, the first becomes "failed to start task thread: 5". */
  static const char* const kFormats[] = {
      "failed to start task thread: %u",
      "failed to open filtering engine; err: %u",
      "failed to set filtering engine options; err: %u",
      "failed to create filtering engine sublayer; err: %u",
      "failed to register route change notification callback: %u",
  };
  for (size_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i) {
    char line[128];
    snprintf(line, sizeof line, kFormats[i], (unsigned)code);
    /* The whole line has to match; by prefix alone, code 5 would also accept a line that ends in
       50. */
    if (receivedLine(kError, line, 1)) {
      printf("smoke: Initialize failed as traced: \"%s\"\n", line);
      return 1;
    }
  }
  return 0;
}

static void printReceived(void) {
  EnterCriticalSection(&received.lock);
  for (int i = 0; i < received.count; ++i) {
    printf("  [%s] %s\n", kLevelNames[received.level[i]], received.text[i]);
  }
  LeaveCriticalSection(&received.lock);
}

int main(void) {
  InitializeCriticalSection(&received.lock);
  HMODULE dll = LoadLibraryA("ostra.dll");
  if (dll == NULL) {
    printf("smoke: FAILED: LoadLibrary(ostra.dll): %lu\n", GetLastError());
    return 1;
  }

  /* The number after the @ is the size of the arguments in bytes under the 32-bit stdcall
     convention: nine arguments of 4 bytes give 36, and the two of VPNDisconnectByName give 8. */
  InitializeProc initialize = (InitializeProc)bindExport(dll, "_Initialize@36");
  UninitializeProc uninitialize = (UninitializeProc)bindExport(dll, "_Uninitialize@4");
  HandleProc validateRoutes = (HandleProc)bindExport(dll, "_ValidateRoutes@4");
  HandleProc waitForPending = (HandleProc)bindExport(dll, "_WaitForPendingTasksToComplete@4");
  DisconnectByNameProc disconnectByName =
      (DisconnectByNameProc)bindExport(dll, "_VPNDisconnectByName@8");
  /* These are looked up only to prove that they exist; none of them is called. */
  static const char* const kOthers[] = {"_SetFowardingInterface@12", "_Enable@12",  "_Disable@4",
                                        "_SetAddressLists@20",       "_VPNDial@32", "_VPNHangUp@4"};
  for (size_t i = 0; i < sizeof kOthers / sizeof kOthers[0]; ++i) bindExport(dll, kOthers[i]);
  if (GetProcAddress(dll, "Initialize") != NULL || GetProcAddress(dll, "Initialize@36") != NULL) {
    fail("Initialize is exported under an undecorated name too");
  }
  /* A missing export has left a null pointer, so nothing may be called after a failure up to here. */
  if (failures != 0) return 1;

  /* The checks that need no handle. */
  if (initialize(onAddress, onAddress, 0, onError, onEvent, onNotice, onDebug, onVerbose, NULL) !=
      87) {
    fail("Initialize with a null handle pointer did not return 87");
  }
  if (uninitialize(NULL) != 6) fail("Uninitialize(NULL) did not return 6");
  if (disconnectByName(NULL, L"smoke") != 160) fail("VPNDisconnectByName(NULL) not 160");

  const DWORD tid = GetCurrentThreadId();
  char line[128];
  OstraHandle handle = (OstraHandle)&received; /* must be overwritten */
  const uint32_t result =
      initialize(onAddress, onAddress, 0, onError, onEvent, onNotice, onDebug, onVerbose, &handle);
  printf("smoke: Initialize returned %u\n", (unsigned)result);
  /* Initialize traces its entry on the calling thread, so the line must carry this thread's id. It
     is expected whether or not the call succeeds. */
  snprintf(line, sizeof line, "Blocker::initialize - enter (tid: %lu)", tid);
  expectLine(kVerbose, line, 1);

  if (result == 0) {
    if (handle == NULL) fail("Initialize returned 0 with a null handle");
    validateRoutes(handle);
    /* ValidateRoutes only queues its task. Waiting here makes sure that the task has run, and that
       its "executing" line has arrived, before the checks below look for it. */
    waitForPending(handle);
    snprintf(line, sizeof line, "Blocker::waitForOutstandingJobs - enter (tid: %lu)", tid);
    expectLine(kVerbose, line, 1);
    /* What follows the bracket is not known in advance, so only the start is compared; the same
       holds for the task ids below. */
    expectLine(kVerbose, "Blocker::waitForOutstandingJobs - leave (", 0);
    snprintf(line, sizeof line, "Blocker::validateRoutingTable - enter (tid: %lu)", tid);
    expectLine(kVerbose, line, 1);
    expectLine(kDebug, "queued task 'validate routing table' (id ", 0);
    expectLine(kDebug, "executing task 'validate routing table' (id ", 0);
    expectLine(kDebug, "executing task 'wait for scheduled jobs' (id ", 0);
    const uint32_t stopped = uninitialize(&handle);
    if (stopped != 0) fail("Uninitialize returned %u", (unsigned)stopped);
    if (handle != NULL) fail("Uninitialize left the handle variable set");
    expectLine(kVerbose, "Blocker::uninitialize - enter (tid: ", 0);
    /* The first call has set the variable to null, so this one passes a valid address that holds
       no handle and is answered like a null address. */
    if (uninitialize(&handle) != 6) fail("a second Uninitialize did not return 6");
  } else {
    /* A failed Initialize must still write to the variable, which was given a non-null value
       before the call. */
    if (handle != NULL) fail("failed Initialize left a handle");
    if (!initializeFailureTraced(result)) fail("no error trace carries code %u", (unsigned)result);
  }

  FreeLibrary(dll);
  if (failures != 0) {
    printf("smoke: %d mismatches; lines received:\n", failures);
    printReceived();
    return 1;
  }
  printf("smoke: ok (%d trace lines)\n", received.count);
  return 0;
}
