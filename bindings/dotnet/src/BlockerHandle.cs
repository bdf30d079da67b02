using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Ostra
{
    // Owns one handle of the library; releasing it calls Uninitialize. It
    // roots the handle's CallbackRelay from before Initialize until
    // Uninitialize has returned, since the library calls back all that time.
    //
    // Every call that passes the handle to the library holds it, so the handle
    // is released by whichever lets it go last: Close, or a call under way as
    // it returns. The teardown never runs on a thread inside one of the
    // library's callbacks: it waits for the handle's worker and notifications
    // (the library refuses it on the worker and inside the handle's own
    // notifications), and it takes the lock below, which another handle's
    // teardown may hold while it waits for that very callback. A Close that
    // waits takes the teardown over on its own thread; otherwise the
    // releasing thread runs it, or hands it to a thread of the pool when it is
    // inside a callback.
    internal sealed class BlockerHandle : SafeHandle
    {
        // The library keeps the trace callbacks of Initialize in process-wide
        // slots, which each new handle copies and Uninitialize clears; two of
        // these calls at once would give a handle the other's callbacks, or
        // none. Every Initialize and Uninitialize of this process goes
        // through here, one at a time.
        private static readonly object lifecycleLock = new object();

        private NativeExports exports;
        private CallbackRelay relay;
        private GCHandle relayRoot;

        // Guards the state below; never held while the library is called.
        private readonly object gate = new object();
        private bool closing;
        // The first Close waits, and runs the teardown once the handle is released.
        private bool closerTearsDown;
        private bool released;
        private bool tornDown;

        private BlockerHandle() : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        // Close has been called; calls under way may still hold the handle.
        internal bool IsClosing
        {
            get { lock (gate) return closing; }
        }

        // Calls Initialize with the relay's callbacks. Returns the handle, or
        // null with Initialize's code in `result`.
        internal static BlockerHandle Initialize(CallbackRelay relay, NativeExports exports,
                                                 out uint result)
        {
            var blockerHandle = new BlockerHandle();
            blockerHandle.exports = exports;
            blockerHandle.relay = relay;
            blockerHandle.relayRoot = GCHandle.Alloc(relay);
            IntPtr raw = IntPtr.Zero;
            lock (lifecycleLock) {
                result = exports.Initialize(relay.AddressBlocked, relay.AddressRouted, 0,
                                            relay.Error, relay.Event, relay.Notice, relay.Debug,
                                            relay.Verbose, out raw);
                if (result == 0) blockerHandle.SetHandle(raw);
            }
            if (result == 0) return blockerHandle;
            // A refused Initialize destroyed what it made; nothing calls back.
            blockerHandle.relayRoot.Free();
            blockerHandle.SetHandleAsInvalid();
            return null;
        }

        // Lets this side of the handle go; IsClosing from then on.
        // With `wait`, returns once the teardown has finished: the first Close
        // waits for the calls under way to return, then runs the teardown on
        // this thread; a later one waits for the teardown wherever it runs.
        // Without `wait` (inside one of the handle's callbacks, which the
        // teardown would wait for), returns at once. Wherever the teardown
        // runs, its failure reaches the relay's blocker.
        internal void Close(bool wait)
        {
            bool first;
            lock (gate) {
                first = !closing;
                if (first) {
                    closing = true;
                    closerTearsDown = wait;
                }
            }
            if (first) Dispose();
            if (!wait) return;
            lock (gate) {
                while (!(first ? released : tornDown)) Monitor.Wait(gate);
            }
            if (first) Uninitialize();
        }

        // Runs on the thread that lets the handle go last: Close's, the
        // thread of a call under way as the call returns, or the finalizer's.
        protected override bool ReleaseHandle()
        {
            lock (gate) {
                released = true;
                if (closerTearsDown) {
                    Monitor.PulseAll(gate);
                    return true;
                }
            }
            if (CallbackRelay.InsideAnyCallback) {
                ThreadPool.QueueUserWorkItem(state => ((BlockerHandle)state).Uninitialize(), this);
                return true;
            }
            return Uninitialize() == 0;
        }

        private uint Uninitialize()
        {
            IntPtr raw = handle;
            uint result;
            lock (lifecycleLock) {
                result = exports.Uninitialize(ref raw);
            }
            // A handle that Uninitialize did not destroy may still call back:
            // its relay stays rooted rather than freed under the library.
            if (result == 0) relayRoot.Free();
            lock (gate) {
                tornDown = true;
                Monitor.PulseAll(gate);
            }
            if (result != 0) relay.ReportTeardownFailure(result);
            return result;
        }
    }
}
