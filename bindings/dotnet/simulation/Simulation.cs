using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Ostra.Simulated
{
    // Control of the simulated machine behind libostra.so (simulation.h):
    // its routing table, filters, remote-access client and clock, as other
    // software and the network would change them. Every call may come from
    // any thread. For tests and samples on Linux only; ostra.dll has none of
    // these functions.
    public static class Simulation
    {
        public const uint NoInterface = 0xFFFFFFFFu;

        // Empty machine, no faults, dials succeed. Only with no live handle.
        public static void Reset()
        {
            Imports.OstraSim_Reset();
        }

        // A route as other software adds it: 0, 5010 (exists), 87 (bad text).
        public static uint AddRoute(string destination, uint interfaceIndex)
        {
            return Imports.OstraSim_AddRoute(destination, interfaceIndex);
        }

        // The same through a gateway ("10.0.0.1"; null or "": on-link).
        public static uint AddRouteVia(string destination, uint interfaceIndex, string nextHop)
        {
            return Imports.OstraSim_AddRouteVia(destination, interfaceIndex, nextHop);
        }

        // Whether the process runs with administrator rights; without them
        // the calls that need them answer 5 (access denied).
        public static void SetElevated(bool elevated)
        {
            Imports.OstraSim_SetElevated(elevated ? 1u : 0u);
        }

        // 0, 2 (no such route), 87.
        public static uint DeleteRoute(string destination, uint interfaceIndex)
        {
            return Imports.OstraSim_DeleteRoute(destination, interfaceIndex);
        }

        // "DEST IFINDEX METRIC PROTOCOL NEXTHOP" per route, in table order.
        public static string[] ListRoutes()
        {
            return Lines(Imports.OstraSim_ListRoutes);
        }

        // "ID LAYER ACTION CONDITION NAME" per filter, in id order.
        public static string[] ListFilters()
        {
            return Lines(Imports.OstraSim_ListFilters);
        }

        // The interface that traffic to the address leaves by; NoInterface: none.
        public static uint RouteInterface(string address)
        {
            return Imports.OstraSim_RouteInterface(address);
        }

        // Another program's block filter; its id, 0 for bad text.
        public static ulong AddForeignBlockFilter(string network)
        {
            return Imports.OstraSim_AddForeignBlockFilter(network);
        }

        // A connection attempt: the id of the filter that dropped it, 0 when allowed.
        public static ulong Connect(string address)
        {
            return Imports.OstraSim_Connect(address);
        }

        // "filters", "sublayers", "sessions", "subscriptions",
        // "routeRegistrations", "rasConnections".
        public static uint Count(string what)
        {
            return Imports.OstraSim_Count(what);
        }

        public static uint CallCount(string call)
        {
            return Imports.OstraSim_CallCount(call);
        }

        // The call lets `skip` calls pass, then answers `code` for `count`
        // calls; count 0 clears it.
        public static void FailCall(string call, uint code, uint skip, uint count)
        {
            Imports.OstraSim_FailCall(call, code, skip, count);
        }

        public static void AdvanceClock(ulong milliseconds)
        {
            Imports.OstraSim_AdvanceClock(milliseconds);
        }

        // Waits until every queued notification has been delivered; the number delivered.
        public static uint Settle()
        {
            return Imports.OstraSim_Settle();
        }

        public static uint AddRasConnection(string entryName)
        {
            return Imports.OstraSim_AddRasConnection(entryName);
        }

        // Live connections of that name; null: all.
        public static uint RasConnectionCount(string entryName)
        {
            return Imports.OstraSim_RasConnectionCount(entryName);
        }

        // 0: later dials connect; otherwise they end with that error.
        public static void SetDialOutcome(uint error)
        {
            Imports.OstraSim_SetDialOutcome(error);
        }

        public static void SetHangUpDelay(ulong milliseconds)
        {
            Imports.OstraSim_SetHangUpDelay(milliseconds);
        }

        // Until the blocker and the machine have reacted to everything: the
        // blocker's queue, then the machine's notifications, which may queue
        // more.
        public static void Quiesce(OstraBlocker blocker)
        {
            do {
                blocker.WaitForPendingTasks();
            } while (Settle() != 0);
        }

        // Ends the process at once with this code, after flushing the console.
        // Once the machine's notification thread has called into managed code,
        // Mono's shutdown waits for that thread to end, which it never does.
        public static void Exit(int code)
        {
            Console.Out.Flush();
            Console.Error.Flush();
            Imports._exit(code);
        }

        private delegate uint ListFunction(byte[] buffer, uint capacity);

        private static string[] Lines(ListFunction list)
        {
            // The text may grow between the two calls; then again, larger.
            var buffer = new byte[0];
            uint length;
            while ((length = list(buffer, (uint)buffer.Length)) >= buffer.Length) {
                buffer = new byte[length + 1];
            }
            return Encoding.ASCII.GetString(buffer, 0, (int)length)
                .Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries);
        }

        private static class Imports
        {
            private const string Library = "ostra";

            [DllImport(Library, ExactSpelling = true)]
            internal static extern void OstraSim_Reset();

            [DllImport(Library, ExactSpelling = true, CharSet = CharSet.Ansi)]
            internal static extern uint OstraSim_AddRoute(string destination, uint interfaceIndex);

            [DllImport(Library, ExactSpelling = true, CharSet = CharSet.Ansi)]
            internal static extern uint OstraSim_AddRouteVia(string destination,
                                                             uint interfaceIndex, string nextHop);

            [DllImport(Library, ExactSpelling = true)]
            internal static extern void OstraSim_SetElevated(uint elevated);

            [DllImport(Library, ExactSpelling = true, CharSet = CharSet.Ansi)]
            internal static extern uint OstraSim_DeleteRoute(string destination,
                                                             uint interfaceIndex);

            [DllImport(Library, ExactSpelling = true)]
            internal static extern uint OstraSim_ListRoutes(byte[] buffer, uint capacity);

            [DllImport(Library, ExactSpelling = true, CharSet = CharSet.Ansi)]
            internal static extern uint OstraSim_RouteInterface(string address);

            [DllImport(Library, ExactSpelling = true)]
            internal static extern uint OstraSim_ListFilters(byte[] buffer, uint capacity);

            [DllImport(Library, ExactSpelling = true, CharSet = CharSet.Ansi)]
            internal static extern ulong OstraSim_AddForeignBlockFilter(string network);

            [DllImport(Library, ExactSpelling = true, CharSet = CharSet.Ansi)]
            internal static extern ulong OstraSim_Connect(string address);

            [DllImport(Library, ExactSpelling = true, CharSet = CharSet.Ansi)]
            internal static extern uint OstraSim_Count(string what);

            [DllImport(Library, ExactSpelling = true, CharSet = CharSet.Ansi)]
            internal static extern uint OstraSim_CallCount(string call);

            [DllImport(Library, ExactSpelling = true, CharSet = CharSet.Ansi)]
            internal static extern void OstraSim_FailCall(string call, uint code, uint skip,
                                                          uint count);

            [DllImport(Library, ExactSpelling = true)]
            internal static extern void OstraSim_AdvanceClock(ulong milliseconds);

            [DllImport(Library, ExactSpelling = true)]
            internal static extern uint OstraSim_Settle();

            [DllImport(Library, ExactSpelling = true, CharSet = CharSet.Unicode)]
            internal static extern uint OstraSim_AddRasConnection(string entryName);

            [DllImport(Library, ExactSpelling = true, CharSet = CharSet.Unicode)]
            internal static extern uint OstraSim_RasConnectionCount(string entryName);

            [DllImport(Library, ExactSpelling = true)]
            internal static extern void OstraSim_SetDialOutcome(uint error);

            [DllImport(Library, ExactSpelling = true)]
            internal static extern void OstraSim_SetHangUpDelay(ulong milliseconds);

            [DllImport("libc", ExactSpelling = true)]
            internal static extern void _exit(int code);
        }
    }
}
