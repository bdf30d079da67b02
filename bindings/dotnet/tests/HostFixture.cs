using System;
using System.Collections.Generic;
using NUnit.Framework;
using Ostra.Simulated;

namespace Ostra.Tests
{
    // Each test starts on a freshly reset simulated machine with a default
    // route over interface 1 (the physical network); the tunnel is interface
    // 7. Blockers opened through Open are disposed after the test.
    public abstract class HostFixture
    {
        protected const uint Physical = 1;
        protected const uint Tunnel = 7;

        private readonly List<OstraBlocker> opened = new List<OstraBlocker>();

        [SetUp]
        public void ResetMachine()
        {
            Simulation.Reset();
            Assert.AreEqual(0u, Simulation.AddRoute("0.0.0.0/0", Physical));
        }

        [TearDown]
        public void DisposeBlockers()
        {
            foreach (OstraBlocker blocker in opened) blocker.Dispose();
            opened.Clear();
        }

        internal OstraBlocker Open(out EventLog log)
        {
            var blocker = new OstraBlocker();
            lock (opened) opened.Add(blocker);
            log = EventLog.Attach(blocker);
            return blocker;
        }

        protected static string[] Lines(params string[] lines)
        {
            return lines;
        }
    }
}
