using System;
using System.ComponentModel;
using System.Linq;
using System.Security;
using NUnit.Framework;
using Ostra.Simulated;

namespace Ostra.Tests
{
    [TestFixture]
    public class DialTest : HostFixture
    {
        private const string PhoneBook = @"C:\ProgramData\Microsoft\Network\Connections\Pbk\rasphone.pbk";

        private static SecureString Password(string text)
        {
            var password = new SecureString();
            foreach (char c in text) password.AppendChar(c);
            password.MakeReadOnly();
            return password;
        }

        [Test]
        public void DialReportsEveryStateUpToConnected()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            int dial = blocker.Dial(PhoneBook, "Office", "vpn.example.net", "alice",
                                    Password("correct horse"));
            Simulation.Quiesce(blocker);

            Assert.AreEqual(1, dial);
            CollectionAssert.AreEqual(
                new[] {
                    RasConnectionState.OpenPort, RasConnectionState.PortOpened,
                    RasConnectionState.ConnectDevice, RasConnectionState.DeviceConnected,
                    RasConnectionState.AllDevicesConnected, RasConnectionState.Authenticate,
                    RasConnectionState.AuthNotify, RasConnectionState.Authenticated,
                    RasConnectionState.Projected, RasConnectionState.Connected,
                },
                log.Dials.Select(d => d.State));
            DialProgressEventArgs connected = log.Dials.Last();
            Assert.AreEqual(1, connected.DialNumber);
            Assert.AreEqual("vpn.example.net", connected.PhoneNumber);
            Assert.AreEqual("192.0.2.10", connected.LocalEndPoint);
            Assert.AreEqual("198.51.100.1", connected.RemoteEndPoint);
            Assert.AreEqual(0u, connected.Error);
            Assert.AreEqual("", connected.ErrorText);
            Assert.AreEqual(1u, Simulation.RasConnectionCount("Office"));
            StringAssert.StartsWith(
                "attempting VPN connection to vpn.example.net as alice (connection id ",
                log.Lines(OstraTraceLevel.Event).Single(l => l.StartsWith("attempting VPN")));
            Assert.IsFalse(log.AllLines().Any(l => l.Contains("correct horse")),
                           "the password is never traced");

            blocker.HangUp();
            CollectionAssert.Contains(log.Lines(OstraTraceLevel.Event), "disconnect complete");
            Assert.AreEqual(0u, Simulation.RasConnectionCount("Office"));
        }

        [Test]
        public void SecondDialIsRefusedThroughItsOwnReport()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.Dial(PhoneBook, "Office", "vpn.example.net", "alice", Password("correct horse"));
            Simulation.Quiesce(blocker);
            int second = blocker.Dial(PhoneBook, "Office", "vpn.example.net", "alice",
                                      Password("correct horse"));
            Simulation.Quiesce(blocker);

            Assert.AreEqual(2, second);
            DialProgressEventArgs refused = log.Dials.Single(d => d.DialNumber == 2);
            Assert.AreEqual(RasConnectionState.Disconnected, refused.State);
            Assert.AreEqual(183u, refused.Error);
            Assert.AreEqual("Already connected", refused.ErrorText);
            Assert.IsNull(refused.LocalEndPoint);
            Assert.IsNull(refused.RemoteEndPoint);
            CollectionAssert.Contains(log.Lines(OstraTraceLevel.Error),
                                      "attempting to dial while already connected");
            Assert.AreEqual(1u, Simulation.RasConnectionCount("Office"));
        }

        [Test]
        public void RefusedLoginReportsTheErrorAndItsText()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            Simulation.SetDialOutcome(691);
            blocker.Dial(PhoneBook, "Office", "vpn.example.net", "alice", Password("wrong"));
            Simulation.Quiesce(blocker);

            DialProgressEventArgs last = log.Dials.Last();
            Assert.AreEqual(RasConnectionState.ConnectDevice, last.State);
            Assert.AreEqual(691u, last.Error);
            Assert.AreEqual(
                "Access was denied because the username and/or password was invalid on the domain.",
                last.ErrorText);
            Assert.IsFalse(log.Dials.Any(d => d.State == RasConnectionState.Connected));
            blocker.HangUp();
        }

        // The common pattern: hang up in the handler of the report of an error.
        [Test]
        public void HangUpInTheHandlerOfAnErrorEndsTheConnectionAndTheNextDialProceeds()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.DialProgress += (sender, report) => {
                if (report.Error != 0) blocker.HangUp();
            };
            Simulation.SetDialOutcome(691);
            blocker.Dial(PhoneBook, "Office", "vpn.example.net", "alice", Password("wrong"));
            Simulation.Quiesce(blocker);
            Assert.AreEqual(0u, Simulation.RasConnectionCount(null));
            Assert.That(log.Lines(OstraTraceLevel.Error), Has.None.Contains("refused"));

            Simulation.SetDialOutcome(0);
            blocker.Dial(PhoneBook, "Office", "vpn.example.net", "alice", Password("secret"));
            Simulation.Quiesce(blocker);
            Assert.AreEqual(RasConnectionState.Connected, log.Dials.Last().State);
            Assert.AreEqual(1u, Simulation.RasConnectionCount("Office"));
            blocker.HangUp();
        }

        // A null text counts as empty; only the entry name may be empty.
        [TestCase(null, "Office", "vpn.example.net", "alice", "secret")]
        [TestCase(PhoneBook, "Office", "", "alice", "secret")]
        [TestCase(PhoneBook, "Office", "vpn.example.net", null, "secret")]
        [TestCase(PhoneBook, "Office", "vpn.example.net", "alice", null)]
        public void EmptyRequiredTextIsReported(string phoneBook, string entry, string number,
                                                string user, string password)
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.Dial(phoneBook, entry, number, user, password == null ? null : Password(password));
            Simulation.Quiesce(blocker);

            DialProgressEventArgs report = log.Dials.Single();
            Assert.AreEqual(160u, report.Error);
            Assert.AreEqual("Empty parameter", report.ErrorText);
            CollectionAssert.Contains(log.Lines(OstraTraceLevel.Error),
                                      "a required dialing parameter is empty");
        }

        [Test]
        public void EmptyEntryNameIsAccepted()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.Dial(PhoneBook, null, "vpn.example.net", "alice", Password("secret"));
            Simulation.Quiesce(blocker);
            Assert.AreEqual(RasConnectionState.Connected, log.Dials.Last().State);
            blocker.HangUp();
        }

        [Test]
        public void DisconnectByNameEndsEveryConnectionOfTheName()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.Dial(PhoneBook, "Office", "vpn.example.net", "alice", Password("secret"));
            Simulation.Quiesce(blocker);
            Simulation.AddRasConnection("Office");
            Simulation.AddRasConnection("Home");

            blocker.DisconnectByName("Office");
            Assert.AreEqual(0u, Simulation.RasConnectionCount("Office"));
            Assert.AreEqual(1u, Simulation.RasConnectionCount("Home"));

            var exception = Assert.Throws<Win32Exception>(() => blocker.DisconnectByName(""));
            Assert.AreEqual(160, exception.NativeErrorCode);
        }
    }
}
