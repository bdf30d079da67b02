using System;
using System.Linq;
using System.Threading;
using NUnit.Framework;
using Ostra.Simulated;

namespace Ostra.Tests
{
    [TestFixture]
    public class ManyBlockersTest : HostFixture
    {
        private const int Count = 12;

        // Blockers opened, driven and disposed from threads of their own at
        // once. Each manages an address of its own (two blockers that manage
        // one address would delete each other's block rules) and hears only
        // its own callbacks: the trace callbacks go through the library's
        // process-wide slots, which must not mix them up.
        [Test]
        public void BlockersOnManyThreadsKeepToThemselves()
        {
            var blockers = new OstraBlocker[Count];
            var logs = new EventLog[Count];
            var start = new Barrier(Count);
            RunEach(i => {
                start.SignalAndWait();
                blockers[i] = new OstraBlocker();
                logs[i] = EventLog.Attach(blockers[i]);
                blockers[i].SetAddressLists(null, Lines(Address(i)), null, null);
                blockers[i].Enable(Tunnel, null);
                blockers[i].WaitForPendingTasks();
            });
            Assert.AreEqual((uint)Count, Simulation.Count("sessions"));

            RunEach(i => Simulation.Connect(Address(i)));
            foreach (OstraBlocker blocker in blockers) Simulation.Quiesce(blocker);

            for (int i = 0; i < Count; ++i) {
                CollectionAssert.AreEqual(new[] { Address(i) + "/32" }, logs[i].Blocked, "blocker " + i);
                CollectionAssert.AreEqual(new[] { Address(i) + "/32" }, logs[i].Routed, "blocker " + i);
                Assert.AreEqual(1, logs[i].Count(OstraTraceLevel.Verbose, @"Blocker::enable - enter \(tid: \d+\)"),
                                "blocker " + i);
                Assert.AreEqual(Tunnel, Simulation.RouteInterface(Address(i)));
            }

            start = new Barrier(Count);
            RunEach(i => {
                start.SignalAndWait();
                blockers[i].Dispose();
            });
            for (int i = 0; i < Count; ++i) {
                Assert.AreEqual(1, logs[i].Count(OstraTraceLevel.Verbose, @"Blocker::~Blocker - enter \(tid: \d+\)"),
                                "blocker " + i);
            }
            Assert.AreEqual(0u, Simulation.Count("sessions"));
            Assert.AreEqual(0u, Simulation.Count("filters"));
        }

        private static string Address(int i)
        {
            return "198.51.100." + (10 + i);
        }

        private static void RunEach(Action<int> body)
        {
            Exception failure = null;
            var threads = Enumerable.Range(0, Count).Select(i => new Thread(() => {
                try {
                    body(i);
                } catch (Exception e) {
                    Interlocked.CompareExchange(ref failure, e, null);
                }
            })).ToList();
            threads.ForEach(t => t.Start());
            threads.ForEach(t => t.Join());
            if (failure != null) throw new AssertionException("a thread failed: " + failure);
        }
    }
}
