using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Threading;
using NUnit.Framework;
using Ostra.Simulated;

namespace Ostra.Tests
{
    // Events posted to a SynchronizationContext run there, in the order the
    // library raised them, and their handlers may call every method.
    [TestFixture]
    public class EventContextTest : HostFixture
    {
        private static readonly TimeSpan Patience = TimeSpan.FromSeconds(30);

        // One thread that runs what is posted to it in order, as a UI thread does.
        private sealed class PumpContext : SynchronizationContext, IDisposable
        {
            private readonly BlockingCollection<Action> work = new BlockingCollection<Action>();
            private readonly Thread thread;

            internal PumpContext()
            {
                thread = new Thread(() => {
                    SetSynchronizationContext(this);
                    foreach (Action action in work.GetConsumingEnumerable()) action();
                });
                thread.IsBackground = true;
                thread.Start();
            }

            internal int ThreadId { get { return thread.ManagedThreadId; } }

            public override void Post(SendOrPostCallback callback, object state)
            {
                work.Add(() => callback(state));
            }

            public override void Send(SendOrPostCallback callback, object state)
            {
                throw new InvalidOperationException("the binding must post, never send");
            }

            // Returns once everything posted before has run.
            internal void Drain()
            {
                var done = new ManualResetEvent(false);
                Post(state => done.Set(), null);
                Assert.IsTrue(done.WaitOne(Patience), "the context did not drain");
            }

            public void Dispose()
            {
                work.CompleteAdding();
                thread.Join();
            }
        }

        [Test]
        public void EventsRunOnTheContextInTheOrderRaised()
        {
            using (var context = new PumpContext()) {
                var blocker = new OstraBlocker(context);
                Assert.AreSame(context, blocker.EventContext);
                var seen = new List<string>();
                var threads = new HashSet<int>();
                blocker.Trace += (sender, e) => {
                    threads.Add(Thread.CurrentThread.ManagedThreadId);
                    if (e.Level == OstraTraceLevel.Event) seen.Add(e.Line);
                };
                blocker.AddressBlocked += (sender, e) => {
                    threads.Add(Thread.CurrentThread.ManagedThreadId);
                    seen.Add("blocked " + e.Address);
                };
                blocker.AddressRouted += (sender, e) => {
                    threads.Add(Thread.CurrentThread.ManagedThreadId);
                    seen.Add("routed " + e.Address);
                };
                blocker.SetAddressLists(null, Lines("198.51.100.7"), null, null);
                blocker.Enable(Tunnel, null);
                Simulation.Quiesce(blocker);
                Simulation.Connect("198.51.100.7");
                Simulation.Quiesce(blocker);
                blocker.Dispose();
                context.Drain();

                CollectionAssert.AreEqual(new[] { context.ThreadId }, threads);
                CollectionAssert.IsSubsetOf(
                    new[] { "blocked 198.51.100.7/32", "routed 198.51.100.7/32" }, seen);
                int blocked = seen.IndexOf("blocked 198.51.100.7/32");
                Assert.AreEqual("IPv4 block event for 198.51.100.7/32 (filter id " +
                                    seen[blocked - 1].Split(' ')[7],
                                seen[blocked - 1]);
                Assert.AreEqual("added IPv4 route for 198.51.100.7/32 via interface 7",
                                seen[blocked + 1]);
                Assert.AreEqual("routed 198.51.100.7/32", seen[blocked + 2]);
            }
        }

        // A handler on the context is on no library thread: it may wait and
        // dispose, and the teardown's own lines are posted behind it.
        [Test]
        public void AHandlerOnTheContextMayWaitAndDispose()
        {
            using (var context = new PumpContext()) {
                var blocker = new OstraBlocker(context);
                var disposed = new ManualResetEvent(false);
                uint sessionsAfterDispose = 99;
                var unhandled = new List<string>();
                blocker.UnhandledCallbackException += (sender, e) => unhandled.Add(e.EventName);
                blocker.AddressBlocked += (sender, e) => {
                    blocker.WaitForPendingTasks();
                    blocker.Dispose();
                    sessionsAfterDispose = Simulation.Count("sessions");
                    disposed.Set();
                };
                blocker.Trace += (sender, e) => {
                    if (e.Line == "teardown complete") throw new InvalidOperationException("late");
                };
                blocker.SetAddressLists(null, Lines("198.51.100.7"), null, null);
                blocker.Enable(Tunnel, null);
                Simulation.Quiesce(blocker);
                Simulation.Connect("198.51.100.7");
                Assert.IsTrue(disposed.WaitOne(Patience), "the handler did not dispose");
                context.Drain();

                Assert.AreEqual(0u, sessionsAfterDispose, "Dispose returned before the teardown");
                CollectionAssert.AreEqual(new[] { "Trace" }, unhandled);
            }
        }
    }
}
