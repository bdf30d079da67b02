using System;
using System.Linq;
using System.Security;
using NUnit.Framework;
using Ostra.Simulated;

namespace Ostra.Tests
{
    [TestFixture]
    public class CallbackExceptionTest : HostFixture
    {
        private sealed class HandlerFault : Exception
        {
            public HandlerFault(string message) : base(message) { }
        }

        // Every event's handler throws, on the worker, on the notification
        // thread and on the caller's thread; the library carries on as if
        // nothing happened and each exception is reported once.
        [Test]
        public void ThrowingHandlersAreReportedAndTheLibraryCarriesOn()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.Trace += (sender, e) => {
                if (e.Level == OstraTraceLevel.Notice) throw new HandlerFault(e.Line);
            };
            blocker.AddressBlocked += (sender, e) => { throw new HandlerFault(e.Address); };
            blocker.AddressRouted += (sender, e) => { throw new HandlerFault(e.Address); };
            blocker.DialProgress += (sender, e) => { throw new HandlerFault(e.State.ToString()); };

            blocker.SetAddressLists(null, Lines("198.51.100.7"), null, null);
            blocker.Enable(Tunnel, null);
            Simulation.Quiesce(blocker);
            Simulation.Connect("198.51.100.7");
            Simulation.Quiesce(blocker);
            var password = new SecureString();
            password.AppendChar('x');
            blocker.Dial("p.pbk", "Office", "vpn.example.net", "alice", password);
            Simulation.Quiesce(blocker);

            Assert.AreEqual(Tunnel, Simulation.RouteInterface("198.51.100.7"));
            Assert.AreEqual(RasConnectionState.Connected, log.Dials.Last().State);
            var reports = log.Unhandled;
            Assert.IsTrue(reports.All(r => r.Exception is HandlerFault));
            CollectionAssert.AreEqual(log.Lines(OstraTraceLevel.Notice),
                                      reports.Where(r => r.EventName == "Trace")
                                          .Select(r => r.Exception.Message));
            CollectionAssert.AreEqual(new[] { "198.51.100.7/32" },
                                      reports.Where(r => r.EventName == "AddressBlocked")
                                          .Select(r => r.Exception.Message));
            CollectionAssert.AreEqual(new[] { "198.51.100.7/32" },
                                      reports.Where(r => r.EventName == "AddressRouted")
                                          .Select(r => r.Exception.Message));
            CollectionAssert.AreEqual(log.Dials.Select(d => d.State.ToString()),
                                      reports.Where(r => r.EventName == "DialProgress")
                                          .Select(r => r.Exception.Message));
            blocker.HangUp();
        }

        [Test]
        public void ThrowingReportHandlerIsDropped()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.Trace += (sender, e) => { throw new HandlerFault(e.Line); };
            blocker.UnhandledCallbackException += (sender, e) => { throw new HandlerFault("again"); };
            blocker.SetAddressLists(null, Lines("198.51.100.7"), null, null);
            blocker.Enable(Tunnel, null);
            Simulation.Quiesce(blocker);
            Simulation.Connect("198.51.100.7");
            Simulation.Quiesce(blocker);
            CollectionAssert.AreEqual(new[] { "198.51.100.7/32" }, log.Routed);
            Assert.AreEqual(log.AllLines().Count, log.Unhandled.Count);
        }
    }
}
