using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Ostra
{
    // Owns one handle of the library; releasing it calls Uninitialize. It
    // roots the handle's CallbackRelay from before Initialize until
    // Uninitialize has returned, since the library calls back all that time.
    internal sealed class BlockerHandle : SafeHandle
    {
        // Uninitialize's answer when called from a callback on the handle's
        // own worker, which it would wait for; the handle stays valid.
        internal const uint PossibleDeadlock = 1131;

        // The library keeps the trace callbacks of Initialize in process-wide
        // slots, which each new handle copies and Uninitialize clears; two of
        // these calls at once would give a handle the other's callbacks, or
        // none. Every Initialize and Uninitialize of this process goes
        // through here, one at a time.
        private static readonly object lifecycleLock = new object();

        private GCHandle relayRoot;

        private BlockerHandle() : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        // The first answer of Uninitialize; 0 until the handle has been released.
        internal uint ReleaseResult { get; private set; }

        // Calls Initialize with the relay's callbacks. Returns the handle, or
        // null with Initialize's code in `result`.
        internal static BlockerHandle Initialize(CallbackRelay relay, out uint result)
        {
            var blockerHandle = new BlockerHandle();
            blockerHandle.relayRoot = GCHandle.Alloc(relay);
            IntPtr raw = IntPtr.Zero;
            lock (lifecycleLock) {
                result = NativeExports.Current.Initialize(relay.AddressBlocked, relay.AddressRouted,
                                                          0, relay.Error, relay.Event,
                                                          relay.Notice, relay.Debug,
                                                          relay.Verbose, out raw);
                if (result == 0) blockerHandle.SetHandle(raw);
            }
            if (result == 0) return blockerHandle;
            // A refused Initialize destroyed what it made; nothing calls back.
            blockerHandle.relayRoot.Free();
            blockerHandle.SetHandleAsInvalid();
            return null;
        }

        // Runs on the thread that lets the handle go last: the one that
        // disposes it, or, while a call passes the handle to the library,
        // that call's thread as it returns.
        protected override bool ReleaseHandle()
        {
            ReleaseResult = Uninitialize();
            if (ReleaseResult == PossibleDeadlock) {
                // Released on the worker, within a handler: a pool thread
                // uninitializes the handle once that handler has returned.
                ThreadPool.QueueUserWorkItem(state => ((BlockerHandle)state).Uninitialize(), this);
                return true;
            }
            return ReleaseResult == 0;
        }

        private uint Uninitialize()
        {
            IntPtr raw = handle;
            uint result;
            lock (lifecycleLock) {
                result = NativeExports.Current.Uninitialize(ref raw);
            }
            // A handle that Uninitialize did not destroy may still call back:
            // its relay stays rooted rather than freed under the library.
            if (result == 0) relayRoot.Free();
            return result;
        }
    }
}
