using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Ostra
{
    // The native callbacks of one handle. The delegates live as long as the
    // relay, which its BlockerHandle roots until the library has let the
    // handle go, so no callback ever reaches a collected delegate. Each
    // callback catches whatever the host's handlers throw: no exception may
    // unwind into the library's frames. While a callback runs, its thread is
    // known to be inside it: Dispose does not wait there for the teardown,
    // which would wait for that callback, and the handle is not torn down
    // there.
    //
    // The relay holds its OstraBlocker weakly: an OstraBlocker that the host
    // drops without disposing it can still be collected, and its handle's
    // finalizer then uninitializes the library (callbacks of that teardown
    // find no OstraBlocker and are dropped). A collector that scans the
    // library's threads conservatively (Mono's) may keep seeing the
    // OstraBlocker in a stale slot of their stacks for a long time, so hosts
    // dispose what they open.
    internal sealed class CallbackRelay
    {
        private readonly WeakReference<OstraBlocker> owner;

        // Kept so that the function pointers below stay valid.
        private readonly Delegate[] delegates;

        internal CallbackRelay(OstraBlocker owner, NativeExports exports)
        {
            this.owner = new WeakReference<OstraBlocker>(owner);
            delegates = new Delegate[] {
                exports.TextCallback(OnAddressBlocked),
                exports.TextCallback(OnAddressRouted),
                exports.TextCallback(OnError),
                exports.TextCallback(OnEvent),
                exports.TextCallback(OnNotice),
                exports.TextCallback(OnDebug),
                exports.TextCallback(OnVerbose),
                exports.DialStatusCallback(OnDialStatus),
            };
            AddressBlocked = Marshal.GetFunctionPointerForDelegate(delegates[0]);
            AddressRouted = Marshal.GetFunctionPointerForDelegate(delegates[1]);
            Error = Marshal.GetFunctionPointerForDelegate(delegates[2]);
            Event = Marshal.GetFunctionPointerForDelegate(delegates[3]);
            Notice = Marshal.GetFunctionPointerForDelegate(delegates[4]);
            Debug = Marshal.GetFunctionPointerForDelegate(delegates[5]);
            Verbose = Marshal.GetFunctionPointerForDelegate(delegates[6]);
            DialStatus = Marshal.GetFunctionPointerForDelegate(delegates[7]);
        }

        internal IntPtr AddressBlocked { get; private set; }
        internal IntPtr AddressRouted { get; private set; }
        internal IntPtr Error { get; private set; }
        internal IntPtr Event { get; private set; }
        internal IntPtr Notice { get; private set; }
        internal IntPtr Debug { get; private set; }
        internal IntPtr Verbose { get; private set; }
        internal IntPtr DialStatus { get; private set; }

        // This thread is inside one of this relay's callbacks.
        internal bool RunningOnThisThread
        {
            get { return running != null && running.Contains(this); }
        }

        // This thread is inside a callback of some handle: it is one of the
        // library's threads, or a caller's in the middle of a call.
        internal static bool InsideAnyCallback
        {
            get { return running != null && running.Count > 0; }
        }

        // The relays whose callbacks run on this thread, innermost last (a
        // handler's call into another blocker nests that one's callbacks).
        [ThreadStatic]
        private static List<CallbackRelay> running;

        private void OnError(IntPtr line) { Trace(OstraTraceLevel.Error, line); }
        private void OnEvent(IntPtr line) { Trace(OstraTraceLevel.Event, line); }
        private void OnNotice(IntPtr line) { Trace(OstraTraceLevel.Notice, line); }
        private void OnDebug(IntPtr line) { Trace(OstraTraceLevel.Debug, line); }
        private void OnVerbose(IntPtr line) { Trace(OstraTraceLevel.Verbose, line); }

        // Each callback copies the library's texts, which live only for the
        // call, before the event is raised or posted.
        private void Trace(OstraTraceLevel level, IntPtr line)
        {
            Raise("Trace", blocker => blocker.OnTrace(level, Marshal.PtrToStringUni(line)));
        }

        private void OnAddressBlocked(IntPtr address)
        {
            Raise("AddressBlocked",
                  blocker => blocker.OnAddressBlocked(Marshal.PtrToStringAnsi(address)));
        }

        private void OnAddressRouted(IntPtr address)
        {
            Raise("AddressRouted",
                  blocker => blocker.OnAddressRouted(Marshal.PtrToStringAnsi(address)));
        }

        private void OnDialStatus(UIntPtr context, uint connectionState, IntPtr phoneNumber,
                                  IntPtr localEndPoint, IntPtr remoteEndPoint, uint error,
                                  uint extendedError, IntPtr errorText)
        {
            Raise("DialProgress", blocker => blocker.OnDialProgress(new DialProgressEventArgs(
                                      (int)context.ToUInt32(), (RasConnectionState)connectionState,
                                      Marshal.PtrToStringUni(phoneNumber),
                                      Marshal.PtrToStringUni(localEndPoint),
                                      Marshal.PtrToStringUni(remoteEndPoint), error, extendedError,
                                      Marshal.PtrToStringUni(errorText))));
        }

        // The teardown of this relay's handle failed, on whichever thread ran it.
        internal void ReportTeardownFailure(uint result)
        {
            OstraBlocker blocker;
            if (owner.TryGetTarget(out blocker)) blocker.OnTeardownFailed(result);
        }

        // Raises one callback's event on the OstraBlocker, if it is still
        // alive, with this relay marked as running on this thread.
        private void Raise(string eventName, Action<OstraBlocker> raise)
        {
            OstraBlocker blocker;
            if (!owner.TryGetTarget(out blocker)) return;
            bool entered = false;
            try {
                if (running == null) running = new List<CallbackRelay>();
                running.Add(this);
                entered = true;
                raise(blocker);
            } catch (Exception e) {
                blocker.RaiseUnhandledCallbackException(eventName, e);
            } finally {
                if (entered) running.RemoveAt(running.Count - 1);
            }
        }
    }
}
