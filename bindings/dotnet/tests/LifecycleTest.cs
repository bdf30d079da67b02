using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.Net.Sockets;
using System.Security;
using NUnit.Framework;
using Ostra.Simulated;

namespace Ostra.Tests
{
    [TestFixture]
    public class LifecycleTest : HostFixture
    {
        [Test]
        public void RefusedInitializeThrowsItsCodeAndErrorLines()
        {
            Simulation.FailCall("FwpmEngineOpen0", 5, 0, 1);
            var exception = Assert.Throws<Win32Exception>(() => new OstraBlocker());
            Assert.AreEqual(5, exception.NativeErrorCode);
            StringAssert.StartsWith("Initialize returned 5: failed to open filtering engine; err: 5",
                                    exception.Message);
            Assert.AreEqual(0u, Simulation.Count("sessions"));

            // The library is usable again at once.
            EventLog log;
            Open(out log);
            Assert.AreEqual(1u, Simulation.Count("sessions"));
        }

        // A host without administrator rights is told what it needs.
        [Test]
        public void InitializeWithoutAdministratorRightsSaysSo()
        {
            Simulation.SetElevated(false);
            var exception = Assert.Throws<Win32Exception>(() => new OstraBlocker());
            Assert.AreEqual(5, exception.NativeErrorCode);
            Assert.AreEqual("Initialize returned 5: failed to set filtering engine options; err: 5; " +
                            "the host process needs administrator rights: run it elevated (its " +
                            "application manifest asking for requestedExecutionLevel " +
                            "requireAdministrator)",
                            exception.Message);
            Assert.AreEqual(0u, Simulation.Count("sessions"));
            Assert.AreEqual(0u, Simulation.Count("sublayers"));

            Simulation.SetElevated(true);
            EventLog log;
            Open(out log);
            Assert.AreEqual(1u, Simulation.Count("sessions"));
        }

        // The delegates behind the native callbacks are made inside the
        // constructor and nothing but the handle holds them: a full collection
        // before their first call must not free them.
        [Test]
        public void FullCollectionBeforeTheFirstCallbacksChangesNothing()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            GC.Collect();
            GC.WaitForPendingFinalizers();
            GC.Collect();

            blocker.SetAddressLists(null, Lines("198.51.100.7"), null, null);
            blocker.Enable(Tunnel, null);
            Simulation.Quiesce(blocker);
            Simulation.Connect("198.51.100.7");
            Simulation.Quiesce(blocker);
            CollectionAssert.AreEqual(new[] { "198.51.100.7/32" }, log.Blocked);
            CollectionAssert.AreEqual(new[] { "198.51.100.7/32" }, log.Routed);
            Assert.That(log.Lines(OstraTraceLevel.Verbose), Has.Some.StartsWith("Blocker::enable - enter"));
        }

        [Test]
        public void DisposeTearsDownOnceAndAgainDoesNothing()
        {
            var blocker = new OstraBlocker();
            EventLog log = EventLog.Attach(blocker);
            blocker.SetAddressLists(null, Lines("198.51.100.7"), null, null);
            blocker.Enable(Tunnel, null);
            Simulation.Quiesce(blocker);
            Assert.AreEqual(1u, Simulation.Count("filters"));

            blocker.Dispose();
            Assert.AreEqual(0u, Simulation.Count("filters"));
            Assert.AreEqual(0u, Simulation.Count("sessions"));
            Assert.AreEqual(0u, Simulation.Count("routeRegistrations"));
            // The teardown's lines are still raised while Dispose waits for it.
            Assert.That(log.Lines(OstraTraceLevel.Verbose),
                        Has.Some.StartsWith("Blocker::uninitialize - enter"));

            int lines = log.AllLines().Count;
            blocker.Dispose();
            Assert.AreEqual(lines, log.AllLines().Count);
        }

        private static IEnumerable<TestCaseData> Uses()
        {
            var uses = new Dictionary<string, Action<OstraBlocker>> {
                { "SetAddressLists", b => b.SetAddressLists(null, null, null, null) },
                { "SetForwardingInterface", b => b.SetForwardingInterface(AddressFamily.InterNetwork, 9) },
                { "Enable", b => b.Enable(Tunnel, null) },
                { "Disable", b => b.Disable() },
                { "ValidateRoutes", b => b.ValidateRoutes() },
                { "WaitForPendingTasks", b => b.WaitForPendingTasks() },
                { "Dial", b => b.Dial("p.pbk", "Office", "vpn.example.net", "alice", new SecureString()) },
                { "HangUp", b => b.HangUp() },
                { "DisconnectByName", b => b.DisconnectByName("Office") },
                // The Task forms refuse at once, not through their task.
                { "WaitForPendingTasksAsync", b => b.WaitForPendingTasksAsync() },
                { "HangUpAsync", b => b.HangUpAsync() },
                { "DisconnectByNameAsync", b => b.DisconnectByNameAsync("Office") },
            };
            foreach (var use in uses) yield return new TestCaseData(use.Value).SetName(use.Key);
        }

        [TestCaseSource("Uses")]
        public void UseAfterDisposeThrowsObjectDisposedException(Action<OstraBlocker> use)
        {
            var blocker = new OstraBlocker();
            blocker.Dispose();
            var exception = Assert.Throws<ObjectDisposedException>(() => use(blocker));
            Assert.AreEqual(typeof(OstraBlocker).FullName, exception.ObjectName);
        }
    }
}
