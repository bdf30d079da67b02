using System;
using System.Linq;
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

        private const string DisposeRefused =
            "Uninitialize is being called from a callback on the handle's worker thread, " +
            "which it would wait for; refused";

        private static void RouteOneAddress(OstraBlocker blocker)
        {
            blocker.SetAddressLists(null, Lines("203.0.113.5/32"), null, Lines("203.0.113.5/32"));
            blocker.Enable(Tunnel, null);
        }

        // Set once the handle has been destroyed, by the last line of its teardown.
        private static ManualResetEvent Destroyed(OstraBlocker blocker)
        {
            var destroyed = new ManualResetEvent(false);
            blocker.Trace += (sender, e) => {
                if (e.Line.StartsWith("Blocker::~Blocker - leave")) destroyed.Set();
            };
            return destroyed;
        }

        private static void AssertTornDown(EventLog log)
        {
            Assert.AreEqual(1, log.Count(OstraTraceLevel.Verbose, @"Blocker::~Blocker - leave.*"));
            CollectionAssert.IsEmpty(log.Unhandled);
            Assert.AreEqual(0u, Simulation.Count("sessions"));
            Assert.AreEqual(0u, Simulation.Count("filters"));
            Assert.AreEqual(0u, Simulation.Count("routeRegistrations"));
        }

        // The thread id in the first "NAME - enter (tid: N)" line.
        private static string EnteredOn(EventLog log, string scope)
        {
            string prefix = scope + " - enter (tid: ";
            string line = log.Lines(OstraTraceLevel.Verbose).First(l => l.StartsWith(prefix));
            return line.Substring(prefix.Length).TrimEnd(')');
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

        // The address is routed on demand, by a connection attempt once this
        // thread's own calls have returned: the handler's Dispose is then the
        // only user of the handle, and the library is asked from the worker.
        [Test]
        public void DisposeFromTheWorkerTearsDownOnceTheHandlerHasReturned()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.SetAddressLists(null, Lines("198.51.100.7"), null, null);
            blocker.Enable(Tunnel, null);
            Simulation.Quiesce(blocker);
            var disposed = new ManualResetEvent(false);
            ManualResetEvent destroyed = Destroyed(blocker);
            blocker.AddressRouted += (sender, e) => {
                blocker.Dispose();
                disposed.Set();
            };

            Assert.AreNotEqual(0ul, Simulation.Connect("198.51.100.7"), "the first attempt is dropped");
            Assert.IsTrue(disposed.WaitOne(Patience), "Dispose returned in the handler");
            Assert.Throws<ObjectDisposedException>(() => blocker.WaitForPendingTasks());
            Assert.IsTrue(destroyed.WaitOne(Patience), "the handle was destroyed");
            AssertTornDown(log);
            CollectionAssert.AreEqual(new[] { DisposeRefused }, log.Lines(OstraTraceLevel.Error));
        }

        // A call under way on another thread holds the handle: a Dispose on
        // the worker meanwhile leaves the teardown to the end of that call,
        // on its thread, and the library is never asked from the worker.
        [Test]
        public void DisposeFromTheWorkerDuringACallTearsDownAsTheCallReturns()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            var disposed = new ManualResetEvent(false);
            blocker.AddressRouted += (sender, e) => {
                blocker.Dispose();
                disposed.Set();
            };
            // Traced on this thread inside Enable, once its task is queued.
            blocker.Trace += (sender, e) => {
                if (e.Line.StartsWith("Blocker::enable - leave")) disposed.WaitOne(Patience);
            };

            RouteOneAddress(blocker);
            Assert.IsTrue(disposed.WaitOne(0), "Dispose returned in the handler during Enable");
            AssertTornDown(log);
            CollectionAssert.IsEmpty(log.Lines(OstraTraceLevel.Error));
            Assert.AreEqual(EnteredOn(log, "Blocker::enable"), EnteredOn(log, "Blocker::uninitialize"),
                            "the teardown ran on the thread that called Enable");
            Assert.Throws<ObjectDisposedException>(() => blocker.WaitForPendingTasks());
        }
    }
}
