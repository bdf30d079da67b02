using System;
using System.Threading;
using NUnit.Framework;
using Ostra.Simulated;

namespace Ostra.Tests
{
    // Handlers that run on the handle's worker thread and call what would
    // wait for that thread: nothing hangs.
    [TestFixture]
    public class WorkerHandlerTest : HostFixture
    {
        private static readonly TimeSpan Patience = TimeSpan.FromSeconds(30);

        private static void RouteOneAddress(OstraBlocker blocker)
        {
            blocker.SetAddressLists(null, Lines("203.0.113.5/32"), null, Lines("203.0.113.5/32"));
            blocker.Enable(Tunnel, null);
        }

        [Test]
        public void WaitForPendingTasksFromTheWorkerReturnsAtOnce()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.AddressRouted += (sender, e) => blocker.WaitForPendingTasks();
            RouteOneAddress(blocker);
            Simulation.Quiesce(blocker);

            CollectionAssert.AreEqual(new[] { "203.0.113.5/32" }, log.Routed);
            CollectionAssert.IsEmpty(log.Unhandled);
            CollectionAssert.Contains(
                log.Lines(OstraTraceLevel.Error),
                "WaitForPendingTasksToComplete is being called from a callback on the handle's " +
                "worker thread, which it would wait for; refused");
        }

        [Test]
        public void DisposeFromTheWorkerTearsDownOnceTheHandlerHasReturned()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            var disposed = new ManualResetEvent(false);
            blocker.AddressRouted += (sender, e) => {
                blocker.Dispose();
                disposed.Set();
            };
            RouteOneAddress(blocker);

            Assert.IsTrue(disposed.WaitOne(Patience), "Dispose returned in the handler");
            Assert.Throws<ObjectDisposedException>(() => blocker.WaitForPendingTasks());
            Assert.IsTrue(SpinWait.SpinUntil(
                              () => log.Count(OstraTraceLevel.Verbose, @"Blocker::~Blocker - leave.*") == 1,
                              Patience),
                          "the handle was destroyed");
            CollectionAssert.IsEmpty(log.Unhandled);
            CollectionAssert.Contains(
                log.Lines(OstraTraceLevel.Error),
                "Uninitialize is being called from a callback on the handle's worker thread, " +
                "which it would wait for; refused");
            Assert.AreEqual(0u, Simulation.Count("sessions"));
            Assert.AreEqual(0u, Simulation.Count("filters"));
            Assert.AreEqual(0u, Simulation.Count("routeRegistrations"));
        }
    }
}
