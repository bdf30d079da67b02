using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.Threading;
using NUnit.Framework;
using Ostra.Simulated;

namespace Ostra.Tests
{
    // Dispose never throws: a teardown that fails is raised as TeardownFailed,
    // once, wherever the teardown ran.
    [TestFixture]
    public class TeardownFailureTest : HostFixture
    {
        private static readonly TimeSpan Patience = TimeSpan.FromSeconds(30);

        [Test]
        public void AFailedTeardownIsRaisedNotThrown()
        {
            var blocker = new OstraBlocker(new FailingTeardownExports(12), null);
            var failures = new List<TeardownFailedEventArgs>();
            blocker.TeardownFailed += (sender, e) => failures.Add(e);

            Assert.DoesNotThrow(blocker.Dispose);
            Assert.AreEqual(1, failures.Count);
            var exception = (Win32Exception)failures[0].Exception;
            Assert.AreEqual(12, exception.NativeErrorCode);
            Assert.AreEqual("Uninitialize returned 12", exception.Message);

            // A second Dispose only waits, and tells nothing again.
            Assert.DoesNotThrow(blocker.Dispose);
            Assert.AreEqual(1, failures.Count);
        }

        [Test]
        public void AThrowingTeardownFailedHandlerDoesNotReachDispose()
        {
            var blocker = new OstraBlocker(new FailingTeardownExports(12), null);
            var unhandled = new List<UnhandledCallbackExceptionEventArgs>();
            blocker.TeardownFailed += (sender, e) => { throw new InvalidOperationException("handler"); };
            blocker.UnhandledCallbackException += (sender, e) => unhandled.Add(e);

            Assert.DoesNotThrow(blocker.Dispose);
            Assert.AreEqual(1, unhandled.Count);
            Assert.AreEqual("TeardownFailed", unhandled[0].EventName);
            Assert.AreEqual("handler", unhandled[0].Exception.Message);
        }

        // Disposed in a handler on the worker, the blocker is torn down after
        // the handler, on another thread: the failure is raised there.
        [Test]
        public void ATeardownDeferredFromAHandlerRaisesItsFailureWhereItRuns()
        {
            var blocker = new OstraBlocker(new FailingTeardownExports(12), null);
            var failed = new ManualResetEvent(false);
            blocker.TeardownFailed += (sender, e) => failed.Set();
            blocker.Trace += (sender, e) => {
                if (e.Line.StartsWith("Blocker::scheduledValidateRoutingTable - enter")) blocker.Dispose();
            };
            blocker.ValidateRoutes();
            Assert.IsTrue(failed.WaitOne(Patience), "TeardownFailed was not raised");
            Assert.AreEqual(0u, Simulation.Count("sessions"));
        }
    }
}
