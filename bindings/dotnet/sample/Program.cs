// A small .NET host on the simulated machine: the first steps of the tour
// (examples/tour.osim) and a dial through the Ostra binding, printing every
// event it is told. The machine has a default route over interface 1 (the
// physical network) and another program's block rule for 198.51.100.9; the
// tunnel is interface 7. Exits 1 when the machine does not end up as expected.
using System;
using System.Reflection;
using System.Security;
using Ostra;
using Ostra.Simulated;

internal static class Program
{
    private const uint Tunnel = 7;

    private static readonly object console = new object();
    private static int failures;

    private static void Print(string format, params object[] args)
    {
        lock (console) Console.WriteLine(format, args);
    }

    private static void Step(string title)
    {
        Print("");
        Print("== {0}", title);
    }

    private static void Check(bool holds, string what)
    {
        Print("  {0} {1}", holds ? "ok:    " : "FAILED:", what);
        if (!holds) ++failures;
    }

    // A connection attempt, as a program on the machine makes it.
    private static void Connect(OstraBlocker blocker, string address)
    {
        Print("  > connect {0}", address);
        ulong filter = Simulation.Connect(address);
        Print("  {0}", filter != 0 ? "dropped by filter " + filter
                                   : "leaves by interface " + Simulation.RouteInterface(address));
        Simulation.Quiesce(blocker);
    }

    private static int Main()
    {
        // The binding's own version, as its package carries it.
        var version = (AssemblyInformationalVersionAttribute)Attribute.GetCustomAttribute(
            typeof(OstraBlocker).Assembly, typeof(AssemblyInformationalVersionAttribute));
        Print("Ostra {0}", version.InformationalVersion);
        Simulation.Reset();
        Simulation.AddRoute("0.0.0.0/0", 1);
        Simulation.AddForeignBlockFilter("198.51.100.9/32");

        using (var blocker = new OstraBlocker()) {
            blocker.Trace += (sender, e) => {
                if (e.Level <= OstraTraceLevel.Notice) {
                    Print("  [{0}] {1}", e.Level.ToString().ToLowerInvariant(), e.Line);
                }
            };
            blocker.AddressBlocked += (sender, e) => Print("  [blocked] {0}", e.Address);
            blocker.AddressRouted += (sender, e) => Print("  [routed] {0}", e.Address);
            blocker.DialProgress += (sender, e) =>
                Print("  [dial] {0} ({1}), error {2}{3}", e.State, (uint)e.State, e.Error,
                      e.ErrorText == "" ? "" : " (" + e.ErrorText + ")");
            blocker.UnhandledCallbackException += (sender, e) =>
                Print("  [handler failed] {0}: {1}", e.EventName, e.Exception.Message);
            blocker.TeardownFailed += (sender, e) =>
                Print("  [teardown failed] {0}", e.Exception.Message);

            Step("The lists: two greylist halves that compress into one block, a greylist " +
                 "address routed on demand, and one that the forwarding list keeps routed");
            blocker.SetAddressLists(
                null,
                new[] { "192.0.2.0/25", "192.0.2.128/25", "198.51.100.7", "198.51.100.9",
                        "203.0.113.5/32" },
                null, new[] { "203.0.113.5/32" });
            blocker.Enable(Tunnel, null);
            Simulation.Quiesce(blocker);
            Check(Simulation.Count("filters") == 4, "4 block rules (one of them the other program's)");
            Check(Simulation.RouteInterface("203.0.113.5") == Tunnel, "203.0.113.5 is routed over the tunnel");

            Step("Routing on demand: the first connection is dropped and brings the route");
            Connect(blocker, "198.51.100.7");
            Connect(blocker, "198.51.100.7");
            Check(Simulation.RouteInterface("198.51.100.7") == Tunnel, "198.51.100.7 leaves by the tunnel");

            Step("Repair: another program deletes the route, the library puts it back");
            Simulation.DeleteRoute("198.51.100.7/32", Tunnel);
            Simulation.Quiesce(blocker);
            Check(Simulation.RouteInterface("198.51.100.7") == Tunnel, "198.51.100.7 leaves by the tunnel again");

            Step("Dial the tunnel's VPN connection, then hang up");
            using (var password = new SecureString()) {
                foreach (char c in "correct horse") password.AppendChar(c);
                blocker.Dial(@"C:\ProgramData\Microsoft\Network\Connections\Pbk\rasphone.pbk",
                             "Office", "vpn.example.net", "alice", password);
            }
            Simulation.Quiesce(blocker);
            Check(Simulation.RasConnectionCount("Office") == 1, "the connection Office is up");
            blocker.HangUpAsync().Wait();
            Check(Simulation.RasConnectionCount("Office") == 0, "the connection Office has ended");

            Step("Dispose: every block rule and managed route goes");
        }
        Check(Simulation.Count("filters") == 1, "only the other program's block rule is left");
        Check(Simulation.RouteInterface("198.51.100.7") == 1, "198.51.100.7 leaves by interface 1");

        Print("");
        Print(failures == 0 ? "sample host: all steps as expected" : "sample host: {0} steps failed",
              failures);
        Simulation.Exit(failures == 0 ? 0 : 1);
        return 1;
    }
}
