// Runs NUnit's console runner in this process, with the tests in this
// process's own application domain, and leaves with the runner's result.
//
// The machine's notification thread calls into managed code and never ends:
// unloading a test domain would wait for it (and leave it calling into an
// unloaded domain), and so would Mono's shutdown; hence -domain=None and
// Simulation.Exit.
using System.Linq;
using NUnit.ConsoleRunner;
using Ostra.Simulated;

internal static class RunTests
{
    private static int Main(string[] args)
    {
        Simulation.Exit(Runner.Main(new[] { "-domain=None" }.Concat(args).ToArray()));
        return 1;
    }
}
