using System;
using System.ComponentModel;
using System.Linq;
using System.Security;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;
using Ostra.Simulated;

namespace Ostra.Tests
{
    // The Task forms of the calls that wait: they wait on a thread of the
    // pool, so a UI thread does not block, and a handler on the worker can
    // await what the blocking forms refuse there.
    [TestFixture]
    public class AsyncTest : HostFixture
    {
        private const string PhoneBook = @"C:\ProgramData\Microsoft\Network\Connections\Pbk\rasphone.pbk";
        private static readonly TimeSpan Patience = TimeSpan.FromSeconds(30);

        private static SecureString Password()
        {
            var password = new SecureString();
            foreach (char c in "correct horse") password.AppendChar(c);
            return password;
        }

        [Test]
        public void WaitForPendingTasksAsyncCompletesOnceTheQueuedWorkIsDone()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.SetAddressLists(Lines("198.51.100.7"), null, null, null);
            blocker.Enable(Tunnel, null);
            Task waited = blocker.WaitForPendingTasksAsync();
            Assert.IsTrue(waited.Wait(Patience));
            Assert.AreEqual(1u, Simulation.Count("filters"));
            CollectionAssert.Contains(log.Lines(OstraTraceLevel.Notice),
                                      "finished applying filtering rules for 1 entries");
        }

        // On the worker the blocking form is refused; the Task form started
        // there completes once the handler has returned and the worker is free.
        [Test]
        public void AHandlerOnTheWorkerCanWaitThroughTheTaskForm()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            Task waited = null;
            var started = new ManualResetEvent(false);
            blocker.AddressRouted += (sender, e) => {
                blocker.WaitForPendingTasks();
                waited = blocker.WaitForPendingTasksAsync();
                started.Set();
            };
            blocker.SetAddressLists(null, Lines("198.51.100.7"), null, Lines("198.51.100.7"));
            blocker.Enable(Tunnel, null);
            Assert.IsTrue(started.WaitOne(Patience));
            Assert.IsTrue(waited.Wait(Patience));
            Assert.AreEqual(1, log.Count(OstraTraceLevel.Error, "WaitForPendingTasksToComplete is being called from a callback on the handle's worker thread.*"));
        }

        [Test]
        public void HangUpAsyncCompletesOnceTheConnectionHasEnded()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            blocker.Dial(PhoneBook, "Office", "vpn.example.net", "alice", Password());
            Simulation.Quiesce(blocker);
            Assert.AreEqual(1u, Simulation.RasConnectionCount("Office"));

            Assert.IsTrue(blocker.HangUpAsync().Wait(Patience));
            Assert.AreEqual(0u, Simulation.RasConnectionCount("Office"));
            CollectionAssert.Contains(log.Lines(OstraTraceLevel.Event), "disconnect complete");
        }

        [Test]
        public void DisconnectByNameAsyncEndsTheConnectionsOrFailsWithTheCode()
        {
            EventLog log;
            OstraBlocker blocker = Open(out log);
            Simulation.AddRasConnection("Office");
            Assert.IsTrue(blocker.DisconnectByNameAsync("Office").Wait(Patience));
            Assert.AreEqual(0u, Simulation.RasConnectionCount("Office"));

            Task refused = blocker.DisconnectByNameAsync("");
            var failure = Assert.Throws<AggregateException>(() => refused.Wait(Patience));
            var exception = (Win32Exception)failure.InnerExceptions.Single();
            Assert.AreEqual(160, exception.NativeErrorCode);
            Assert.IsTrue(refused.IsFaulted);
        }
    }
}
