/* A small host of libostra.so on the simulated machine: prints every trace
 * line and host callback it receives while it walks one handle through the
 * exports. The machine has a default route over interface 1 (the physical
 * network) and the tunnel is interface 7. Exits 1 when an export reports a
 * failure or the machine does not end up as expected. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <uchar.h>

#include "ostra/ostra.h"
#include "ostra/simulation.h"

/* The library calls and the checks use these same names, so a changed index stays consistent in
   the code, though the step titles spell the numbers out. */
enum { kTunnel = 7, kPhysical = 1 };

/* Unexpected results so far. A failed check adds one and lets the walk go on, and main turns any
   count above 0 into exit status 1. The callbacks, which may run on other threads, leave it alone,
   so it needs no lock. */
static int failures;

/* Writes a UTF-16 text as UTF-8 into `out` (cut to fit). */
static void toUtf8(const char16_t* text, char* out, size_t capacity) {
  /* Stays below capacity, which must be at least 1, so the closing NUL has room. A null text gives
     an empty string. */
  size_t used = 0;
  for (; text != NULL && *text != 0; ++text) {
    uint32_t c = *text;
    /* Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
       0x1F600. Looking at text[1] stays inside the text, because *text is not the terminator here. */
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    char bytes[4];
    size_t length;
    /* The value decides the number of bytes: the first byte carries the top bits and each later
       one six more. 0xE9 becomes C3 A9. */
    if (c < 0x80) {
      bytes[0] = (char)c;
      length = 1;
    } else if (c < 0x800) {
      bytes[0] = (char)(0xC0 | (c >> 6));
      bytes[1] = (char)(0x80 | (c & 0x3F));
      length = 2;
    } else if (c < 0x10000) {
      bytes[0] = (char)(0xE0 | (c >> 12));
      bytes[1] = (char)(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = (char)(0x80 | (c & 0x3F));
      length = 3;
    } else {
      bytes[0] = (char)(0xF0 | (c >> 18));
      bytes[1] = (char)(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = (char)(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = (char)(0x80 | (c & 0x3F));
      length = 4;
    }
    /* Leaves a byte for the NUL and drops a character that does not fit whole, so the cut never
       splits a sequence. With capacity 64 and 62 bytes used, one more byte fits but two do not. */
    if (used + length >= capacity) break;
    memcpy(out + used, bytes, length);
    used += length;
  }
  out[used] = '\0';
}

/* Lines arrive from the host's thread, the worker and the machine's
 * notification thread at once; each is written whole. */
static void printTrace(const char* level, const char16_t* line) {
  /* On the stack, so threads tracing at once each convert into their own buffer and take the
     stream lock only to print. */
  char text[4096];
  toUtf8(line, text, sizeof text);
  flockfile(stdout);
  printf("  [%-7s] %s\n", level, text);
  funlockfile(stdout);
}

/* A trace callback gets the line without its level, so each level has its own function that adds
   the name. */
static void onError(const char16_t* line) { printTrace("error", line); }
static void onEvent(const char16_t* line) { printTrace("event", line); }
static void onNotice(const char16_t* line) { printTrace("notice", line); }
static void onDebug(const char16_t* line) { printTrace("debug", line); }
static void onVerbose(const char16_t* line) { printTrace("verbose", line); }

/* The address comes as plain char text, so it is printed without the conversion that trace lines
   need. */
static void onBlocked(const char* address) {
  flockfile(stdout);
  printf("  [host   ] blocked traffic to %s; the library routes it over the tunnel\n", address);
  funlockfile(stdout);
}

static void onRouted(const char* address) {
  flockfile(stdout);
  printf("  [host   ] %s is routed over the tunnel\n", address);
  funlockfile(stdout);
}

static void onDialStatus(uintptr_t context, uint32_t state, const char16_t* phoneNumber,
                         const char16_t* localEndPoint, const char16_t* remoteEndPoint,
                         uint32_t error, uint32_t extendedError, const char16_t* errorText) {
  /* One buffer for each text, since a single printf reads all four. A null text prints as nothing. */
  char number[256], local[64], remote[64], reason[512];
  toUtf8(phoneNumber, number, sizeof number);
  toUtf8(localEndPoint, local, sizeof local);
  toUtf8(remoteEndPoint, remote, sizeof remote);
  toUtf8(errorText, reason, sizeof reason);
  flockfile(stdout);
  printf("  [dial   ] context %lu: state %u, server %s, tunnel %s -> %s, error %u/%u %s\n",
         (unsigned long)context, state, number, local, remote, error, extendedError, reason);
  funlockfile(stdout);
}

static void step(const char* title) { printf("\n== %s\n", title); }

/* Lets the worker and the machine react to everything that happened. */
static void settle(OstraHandle handle) {
  /* The worker goes first, then the machine. A nonzero answer from OstraSim_Settle may mean new
     work for the worker, so both are waited for again until the machine answers 0. */
  do {
    WaitForPendingTasksToComplete(handle);
  } while (OstraSim_Settle() != 0);
}

static void showMachine(void) {
  /* Both lists use this buffer in turn, so the routes must be printed before the filters are
     fetched. */
  char text[8192];
  OstraSim_ListRoutes(text, sizeof text);
  printf("-- routes (destination interface metric protocol):\n%s", text);
  OstraSim_ListFilters(text, sizeof text);
  printf("-- filters (id layer action condition name):\n%s", text);
}

static void expectInterface(const char* address, uint32_t expected) {
  const uint32_t actual = OstraSim_RouteInterface(address);
  printf("-- traffic to %s leaves by interface %u\n", address, actual);
  if (actual != expected) {
    printf("!! expected interface %u\n", expected);
    ++failures;
  }
}

static void expectConnect(const char* address, int blocked) {
  /* This is a real attempt on the simulated machine, not a mere query: the library can react to
     it, so callers settle before checking what follows from it. */
  const uint64_t filter = OstraSim_Connect(address);
  if (filter != 0) {
    printf("-- connection to %s dropped by filter %llu\n", address, (unsigned long long)filter);
  } else {
    printf("-- connection to %s allowed\n", address);
  }
  /* The left side is 0 or 1, so blocked must be exactly 0 or 1 too. */
  if ((filter != 0) != blocked) {
    printf("!! expected the connection to be %s\n", blocked ? "dropped" : "allowed");
    ++failures;
  }
}

int main(void) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  step("A machine with one network: the default route leaves by interface 1");
  OstraSim_Reset();
  /* Added before the library starts; the check after Disable expects traffic to fall back to this
     route. */
  OstraSim_AddRoute("0.0.0.0/0", kPhysical);

  step("Initialize");
  OstraHandle handle = NULL;
  const uint32_t result =
      Initialize(onBlocked, onRouted, 0, onError, onEvent, onNotice, onDebug, onVerbose, &handle);
  printf("-- Initialize returned %u\n", result);
  /* Without a handle no later step can run, so this failure ends the demo at once instead of being
     counted. */
  if (result != 0) return 1;

  step(
      "SetAddressLists: blacklist, greylist (two halves of a /24 and two hosts), "
      "an exclusion, one forwarded host");
  SetAddressLists(handle, "203.0.113.7/32",
                  "198.51.100.0/25\n198.51.100.128/25\n192.0.2.10/32\n192.0.2.20/32",
                  "192.0.2.20/32", "192.0.2.10/32");

  step("Enable with the tunnel (interface 7) for IPv4 and no IPv6 tunnel");
  Enable(handle, kTunnel, OSTRA_NO_INTERFACE);
  settle(handle);
  showMachine();
  expectInterface("192.0.2.10", kTunnel);
  expectConnect("203.0.113.7", 1);

  step("A program connects to a greylist address: routing on demand");
  /* The first attempt is expected to be dropped, and it is what prompts the route. Only after
     settle can the address be expected on the tunnel and a second attempt get through. */
  expectConnect("198.51.100.20", 1);
  settle(handle);
  expectInterface("198.51.100.20", kTunnel);
  expectConnect("198.51.100.20", 0);

  step("Another program routes a managed host over interface 3; the library takes it back");
  OstraSim_AddRoute("192.0.2.10/32", 3);
  settle(handle);
  showMachine();
  expectInterface("192.0.2.10", kTunnel);

  step("ValidateRoutes");
  ValidateRoutes(handle);
  settle(handle);

  step("VPNDial, then VPNHangUp");
  /* Set before VPNDial, so that the outcome is in place when the dial runs. */
  OstraSim_SetDialOutcome(0);
  VPNDial(handle, u"demo.pbk", u"demo-vpn", u"vpn.example.net", u"demo-user", u"demo-password",
          onDialStatus, 1);
  settle(handle);
  /* The connection counts are printed for the reader and do not add to failures. */
  printf("-- %u connection(s) named demo-vpn\n", OstraSim_RasConnectionCount(u"demo-vpn"));
  VPNHangUp(handle);
  printf("-- %u connection(s) named demo-vpn\n", OstraSim_RasConnectionCount(u"demo-vpn"));

  step("VPNDisconnectByName for a connection somebody else dialed");
  OstraSim_AddRasConnection(u"other-vpn");
  printf("-- VPNDisconnectByName returned %u\n", VPNDisconnectByName(handle, u"other-vpn"));

  step("Disable: every route and block rule of the library goes");
  Disable(handle);
  settle(handle);
  showMachine();
  /* With the tunnel route gone, the default route added at the start carries this address again. */
  expectInterface("192.0.2.10", kPhysical);
  expectConnect("203.0.113.7", 0);

  step("Uninitialize");
  const uint32_t stopped = Uninitialize(&handle);
  printf("-- Uninitialize returned %u; the handle is %s\n", stopped,
         handle == NULL ? "cleared" : "still set");
  if (stopped != 0 || handle != NULL) ++failures;

  printf("\n%s\n", failures == 0 ? "demo finished" : "demo finished with unexpected results");
  return failures == 0 ? 0 : 1;
}
