using System;
using System.Linq;
using System.Threading;
using NUnit.Framework;
using Ostra.Simulated;

namespace Ostra.Tests
{
    // Handlers that run on the library's threads (the handle's worker, the
    // machine's notification thread) and call what would wait for the
    // worker, or call into a blocker that another thread disposes meanwhile:
    // nothing hangs, and Dispose on a host thread returns once the handle is
    // gone.
    [TestFixture]
    public class WorkerHandlerTest : HostFixture
    {
        private static readonly TimeSpan Patience = TimeSpan.FromSeconds(30);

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

        // Makes `handler` call ValidateRoutes, and holds that call (which
        // holds the handle) until the blocker has been disposed and `until`,
        // if given, is set; returns the event set once the call is under way.
        // The library traces the request's scope on the calling thread, inside
        // the call. Once disposed, the blocker refuses further calls there
        // although the handle is still held (a failed assertion reaches the
        // log's Unhandled).
        private static ManualResetEvent CallValidateRoutesUntilDisposed(
            OstraBlocker blocker, out Action handler, WaitHandle until = null)
        {
            var inside = new ManualResetEvent(false);
            var calling = new ThreadLocal<bool>();
            blocker.Trace += (sender, e) => {
                if (!calling.Value || !e.Line.StartsWith("Blocker::validateRoutingTable - leave")) return;
                inside.Set();
                Assert.IsTrue(SpinWait.SpinUntil(() => blocker.IsDisposed, Patience),
                              "the blocker was disposed while ValidateRoutes was under way");
                Assert.Throws<ObjectDisposedException>(() => blocker.Disable());
                if (until != null) Assert.IsTrue(until.WaitOne(Patience), "the call's hold ended");
            };
            handler = () => {
                calling.Value = true;
                try {
                    blocker.ValidateRoutes();
                } finally {
                    calling.Value = false;
                }
            };
            return inside;
        }

        // Dispose on this thread, while a handler on one of the library's
        // threads is inside ValidateRoutes: the handler's call lets the handle
        // go last, and Dispose still returns only once the teardown is done,
        // which it ran itself; the library is never asked from a callback, so
        // it traces no refusal.
        private static void AssertDisposeWaitsForTheTeardown(OstraBlocker blocker, EventLog log)
        {
            blocker.Dispose();
            AssertTornDown(log);
            Assert.AreEqual(Physical, Simulation.RouteInterface("203.0.113.5"));
            CollectionAssert.IsEmpty(log.Lines(OstraTraceLevel.Error));
            Assert.AreEqual(EnteredOn(log, "Blocker::enable"), EnteredOn(log, "Blocker::uninitialize"),
                            "the teardown ran on the thread that disposed the blocker");
            Assert.Throws<ObjectDisposedException>(() => blocker.WaitForPendingTasks());
        }

        [Test]
        public void DisposeWaitsForTheTeardownWhileAWorkerHandlerIsInACall()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            Action validate;
            ManualResetEvent inside = CallValidateRoutesUntilDisposed(blocker, out validate);
            blocker.AddressRouted += (sender, e) => validate();

            blocker.SetAddressLists(Lines("192.0.2.0/24"), Lines("203.0.113.5/32"), null,
                                    Lines("203.0.113.5/32"));
            blocker.Enable(Tunnel, null);
            Assert.IsTrue(inside.WaitOne(Patience), "the handler's ValidateRoutes is under way");
            AssertDisposeWaitsForTheTeardown(blocker, log);
            CollectionAssert.AreEqual(new[] { "203.0.113.5/32" }, log.Routed);
        }

        // A handler on the machine's notification thread calls ValidateRoutes
        // and holds that call until the blocker has been disposed: the drop
        // of a connection attempt is handled there, and traces its scope
        // there. Returns once the call is under way.
        private static void HoldACallOnTheNotificationThread(OstraBlocker blocker)
        {
            blocker.SetAddressLists(Lines("192.0.2.0/24"), Lines("198.51.100.7", "203.0.113.5/32"),
                                    null, Lines("203.0.113.5/32"));
            blocker.Enable(Tunnel, null);
            Simulation.Quiesce(blocker);
            Action validate;
            ManualResetEvent inside = CallValidateRoutesUntilDisposed(blocker, out validate);
            blocker.Trace += (sender, e) => {
                if (e.Line.StartsWith("Blocker::handleBlockEvent - enter")) validate();
            };
            Assert.AreNotEqual(0ul, Simulation.Connect("198.51.100.7"), "the first attempt is dropped");
            Assert.IsTrue(inside.WaitOne(Patience), "the handler's ValidateRoutes is under way");
        }

        [Test]
        public void DisposeWaitsForTheTeardownWhileANotificationHandlerIsInACall()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            HoldACallOnTheNotificationThread(blocker);
            AssertDisposeWaitsForTheTeardown(blocker, log);
            Assert.AreNotEqual(EnteredOn(log, "Blocker::handleBlockEvent"),
                               EnteredOn(log, "Blocker::uninitialize"));
        }

        // Disposed by a handler on the worker (the task of the held call
        // itself), nobody waits: the notification thread lets the handle go
        // as its call returns, and hands the teardown to a thread of the
        // pool, since the teardown waits for that very notification.
        [Test]
        public void DisposeInAWorkerHandlerWhileANotificationHandlerIsInACallTearsDownOnThePool()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            ManualResetEvent destroyed = Destroyed(blocker);
            blocker.Trace += (sender, e) => {
                if (e.Line.StartsWith("Blocker::scheduledValidateRoutingTable - enter")) blocker.Dispose();
            };
            HoldACallOnTheNotificationThread(blocker);

            Assert.IsTrue(destroyed.WaitOne(Patience), "the handle was destroyed");
            AssertTornDown(log);
            CollectionAssert.IsEmpty(log.Lines(OstraTraceLevel.Error));
            string teardown = EnteredOn(log, "Blocker::uninitialize");
            Assert.AreNotEqual(EnteredOn(log, "Blocker::handleBlockEvent"), teardown);
            Assert.AreNotEqual(EnteredOn(log, "Blocker::scheduledValidateRoutingTable"), teardown);
            Assert.AreNotEqual(EnteredOn(log, "Blocker::enable"), teardown);
        }

        // A handler of one blocker calls into another, which its own handler
        // disposes meanwhile: the call lets that handle go on the first
        // blocker's worker while the first one's teardown, holding the lock
        // of Initialize and Uninitialize, waits for that worker. The
        // released handle is torn down on a thread of the pool once the lock
        // is free; a teardown on the worker would wait for the lock for good.
        [Test]
        public void CallFromAnotherBlockersHandlerLeavesTheTeardownToThePool()
        {
            EventLog log, otherLog;
            OstraBlocker blocker = Open(out log);
            OstraBlocker other = Open(out otherLog);
            ManualResetEvent destroyed = Destroyed(blocker);
            var otherTearingDown = new ManualResetEvent(false);
            other.Trace += (sender, e) => {
                if (e.Line.StartsWith("Blocker::uninitialize - enter")) otherTearingDown.Set();
            };
            Action validate;
            ManualResetEvent inside = CallValidateRoutesUntilDisposed(blocker, out validate,
                                                                      otherTearingDown);
            // The task of the held call, on this blocker's own worker.
            blocker.Trace += (sender, e) => {
                if (e.Line.StartsWith("Blocker::scheduledValidateRoutingTable - enter")) blocker.Dispose();
            };
            other.AddressRouted += (sender, e) => validate();

            RouteOneAddress(other);
            Assert.IsTrue(inside.WaitOne(Patience), "the other blocker's handler is inside ValidateRoutes");
            other.Dispose();
            Assert.AreEqual(1, otherLog.Count(OstraTraceLevel.Verbose, @"Blocker::~Blocker - leave.*"));
            Assert.IsTrue(destroyed.WaitOne(Patience), "the handle was destroyed");
            AssertTornDown(log);
            AssertTornDown(otherLog);
            CollectionAssert.IsEmpty(log.Lines(OstraTraceLevel.Error));
            CollectionAssert.IsEmpty(otherLog.Lines(OstraTraceLevel.Error));
            Assert.AreNotEqual(EnteredOn(log, "Blocker::validateRoutingTable"),
                               EnteredOn(log, "Blocker::uninitialize"),
                               "the teardown ran off the other blocker's worker");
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
        // only user of the handle, and lets it go on the worker. The teardown
        // runs on a thread of the pool, so the library is never asked from
        // the worker and traces no refusal.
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
            CollectionAssert.IsEmpty(log.Lines(OstraTraceLevel.Error));
            Assert.AreNotEqual(EnteredOn(log, "Blocker::scheduledHandleBlockEvent"),
                               EnteredOn(log, "Blocker::uninitialize"),
                               "the teardown ran off the worker");
        }

        // A handler's Dispose inside its own call leaves the teardown to the
        // end of that call; a Dispose on this thread meanwhile returns only
        // once that teardown is done, wherever it ran.
        [Test]
        public void LaterDisposeWaitsForTheTeardownThatAHandlerBegan()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            var disposed = new ManualResetEvent(false);
            var calling = new ThreadLocal<bool>();
            blocker.Trace += (sender, e) => {
                if (!calling.Value || !e.Line.StartsWith("Blocker::validateRoutingTable - leave")) return;
                blocker.Dispose();
                disposed.Set();
            };
            blocker.AddressRouted += (sender, e) => {
                calling.Value = true;
                blocker.ValidateRoutes();
                calling.Value = false;
            };

            RouteOneAddress(blocker);
            Assert.IsTrue(disposed.WaitOne(Patience), "Dispose returned in the handler's call");
            blocker.Dispose();
            AssertTornDown(log);
            CollectionAssert.IsEmpty(log.Lines(OstraTraceLevel.Error));
            Assert.AreNotEqual(EnteredOn(log, "Blocker::validateRoutingTable"),
                               EnteredOn(log, "Blocker::uninitialize"),
                               "the teardown ran off the worker");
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
