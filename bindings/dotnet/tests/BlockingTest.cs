using System;
using System.Linq;
using System.Net.Sockets;
using NUnit.Framework;
using Ostra.Simulated;

namespace Ostra.Tests
{
    [TestFixture]
    public class BlockingTest : HostFixture
    {
        [Test]
        public void ListsAndEnableMakeBlockRulesAndRoutes()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.SetAddressLists(
                Lines("198.51.100.66"),
                Lines("192.0.2.0/25", "192.0.2.128/25", "198.51.100.7", "203.0.113.5/32"),
                Lines("198.51.100.99"), Lines("203.0.113.5/32"));
            blocker.Enable(Tunnel, null);
            Simulation.Quiesce(blocker);

            CollectionAssert.Contains(
                log.Lines(OstraTraceLevel.Notice),
                "greylist before cidr compression: 4 entries, after cidr compression: 3 entries");
            CollectionAssert.Contains(log.Lines(OstraTraceLevel.Notice),
                                      "applying filtering rules for 4 entries...");
            string[] conditions = Simulation.ListFilters().Select(f => f.Split(' ')[3]).ToArray();
            CollectionAssert.AreEquivalent(
                new[] { "192.0.2.0/24", "198.51.100.7/32", "198.51.100.66/32" }, conditions);
            Assert.AreEqual(Tunnel, Simulation.RouteInterface("203.0.113.5"));
            CollectionAssert.AreEqual(new[] { "203.0.113.5/32" }, log.Routed);
        }

        [Test]
        public void NullListsCountAsEmpty()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.SetAddressLists(null, Lines("198.51.100.7"), null, null);
            blocker.Enable(Tunnel, null);
            Simulation.Quiesce(blocker);
            Assert.AreEqual(1u, Simulation.Count("filters"));
            blocker.SetAddressLists(null, null, null, null);
            Simulation.Quiesce(blocker);
            Assert.AreEqual(0u, Simulation.Count("filters"));
        }

        [Test]
        public void ConnectionAttemptRoutesOnDemand()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.SetAddressLists(null, Lines("198.51.100.7"), null, null);
            blocker.Enable(Tunnel, null);
            Simulation.Quiesce(blocker);
            Assert.AreEqual(Physical, Simulation.RouteInterface("198.51.100.7"));

            Assert.AreNotEqual(0ul, Simulation.Connect("198.51.100.7"), "the first attempt is dropped");
            Simulation.Quiesce(blocker);

            CollectionAssert.AreEqual(new[] { "198.51.100.7/32" }, log.Blocked);
            CollectionAssert.AreEqual(new[] { "198.51.100.7/32" }, log.Routed);
            CollectionAssert.Contains(log.Lines(OstraTraceLevel.Event),
                                      "route was added by us, removing block for 198.51.100.7/32");
            Assert.AreEqual(0u, Simulation.Count("filters"));
            Assert.AreEqual(0ul, Simulation.Connect("198.51.100.7"));
            Assert.AreEqual(Tunnel, Simulation.RouteInterface("198.51.100.7"));
        }

        [Test]
        public void EnableWithoutInterfacesBlocksOnlyTheBlacklist()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.SetAddressLists(Lines("198.51.100.66"), Lines("198.51.100.7"), null, null);
            blocker.Enable(null, null);
            Simulation.Quiesce(blocker);
            string[] filters = Simulation.ListFilters();
            Assert.AreEqual(1, filters.Length);
            StringAssert.Contains(" 198.51.100.66/32 ", filters[0]);
        }

        [Test]
        public void ForwardingInterfaceMovesTheRoutes()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.SetAddressLists(null, Lines("203.0.113.5/32"), null, Lines("203.0.113.5/32"));
            blocker.Enable(Tunnel, null);
            Simulation.Quiesce(blocker);
            blocker.SetForwardingInterface(AddressFamily.InterNetwork, 9);
            Simulation.Quiesce(blocker);
            CollectionAssert.Contains(
                log.Lines(OstraTraceLevel.Event),
                "forwarding interface index changed from 7 to 9 for IPv4; will remove forwarded routes");
            Assert.AreEqual(9u, Simulation.RouteInterface("203.0.113.5"));
        }

        [TestCase(AddressFamily.InterNetwork, "IPv4")]
        [TestCase(AddressFamily.InterNetworkV6, "IPv6")]
        public void ForwardingInterfaceOfEachFamily(AddressFamily family, string name)
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.SetForwardingInterface(family, 9);
            blocker.SetForwardingInterface(family, null);
            Simulation.Quiesce(blocker);
            CollectionAssert.IsSubsetOf(
                new[] {
                    "forwarding interface index changed from 4294967295 to 9 for " + name +
                        "; will remove forwarded routes",
                    "forwarding interface index changed from 9 to 4294967295 for " + name +
                        "; will remove forwarded routes",
                },
                log.Lines(OstraTraceLevel.Event));
        }

        [Test]
        public void ForwardingInterfaceOfAnotherFamilyIsRefused()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            Assert.Throws<ArgumentOutOfRangeException>(
                () => blocker.SetForwardingInterface(AddressFamily.Unix, 9));
            Simulation.Quiesce(blocker);
            Assert.AreEqual(0, log.Count(OstraTraceLevel.Verbose,
                                         @"Blocker::updateForwardingInterfaceIndex - enter.*"));
        }

        [Test]
        public void ValidationTakesBackAnAddressOnceAnotherProgramLetGo()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.SetAddressLists(null, Lines("203.0.113.5/32"), null, Lines("203.0.113.5/32"));
            blocker.Enable(Tunnel, null);
            Simulation.Quiesce(blocker);
            // Three removals within 20 seconds leave the address to the other program.
            for (int removal = 0; removal < 3; ++removal) {
                Assert.AreEqual(0u, Simulation.DeleteRoute("203.0.113.5/32", Tunnel));
                Simulation.Quiesce(blocker);
            }
            Assert.AreEqual(0u, Simulation.AddRoute("203.0.113.5/32", 3));
            Simulation.Quiesce(blocker);
            Assert.AreEqual(3u, Simulation.RouteInterface("203.0.113.5"));

            Simulation.AdvanceClock(21000);
            blocker.ValidateRoutes();
            Simulation.Quiesce(blocker);
            CollectionAssert.Contains(
                log.Lines(OstraTraceLevel.Event),
                "found a route for an address whose routes we should manage: 203.0.113.5/32 " +
                "via interface index 3");
            Assert.AreEqual(Tunnel, Simulation.RouteInterface("203.0.113.5"));
        }

        [TestCase("blacklist", "192.0.2.\uFF11")]
        [TestCase("greylist", "\uFF11\uFF19\uFF12.0.2.1")]
        [TestCase("exclusionList", "192.0.2.1\0")]
        [TestCase("forwardingList", "caf\u00E9")]
        public void NonAsciiLineIsRefusedAndNothingIsQueued(string list, string line)
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            string[] lines = { "198.51.100.7", line };
            var exception = Assert.Throws<ArgumentException>(
                () => blocker.SetAddressLists(list == "blacklist" ? lines : null,
                                              list == "greylist" ? lines : null,
                                              list == "exclusionList" ? lines : null,
                                              list == "forwardingList" ? lines : null));
            Assert.AreEqual(list, exception.ParamName);
            StringAssert.StartsWith("line 2 of the " + list + " holds U+", exception.Message);
            Simulation.Quiesce(blocker);
            Assert.AreEqual(0, log.Count(OstraTraceLevel.Debug, @"queued task 'set address lists'.*"));
        }

        [Test]
        public void NullLineIsRefused()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            var exception = Assert.Throws<ArgumentException>(
                () => blocker.SetAddressLists(null, Lines("198.51.100.7", null), null, null));
            Assert.AreEqual("greylist", exception.ParamName);
        }
    }
}
