using System;
using System.Runtime.InteropServices;

namespace Ostra
{
    // The native callbacks of one handle. The delegates live as long as the
    // relay, which its BlockerHandle roots until the library has let the
    // handle go, so no callback ever reaches a collected delegate. Each
    // callback catches whatever the host's handlers throw: no exception may
    // unwind into the library's frames.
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

        private void OnError(IntPtr line) { Trace(OstraTraceLevel.Error, line); }
        private void OnEvent(IntPtr line) { Trace(OstraTraceLevel.Event, line); }
        private void OnNotice(IntPtr line) { Trace(OstraTraceLevel.Notice, line); }
        private void OnDebug(IntPtr line) { Trace(OstraTraceLevel.Debug, line); }
        private void OnVerbose(IntPtr line) { Trace(OstraTraceLevel.Verbose, line); }

        private void Trace(OstraTraceLevel level, IntPtr line)
        {
            OstraBlocker blocker;
            if (!owner.TryGetTarget(out blocker)) return;
            try {
                blocker.RaiseTrace(level, line);
            } catch (Exception e) {
                blocker.RaiseUnhandledCallbackException("Trace", e);
            }
        }

        private void OnAddressBlocked(IntPtr address)
        {
            OstraBlocker blocker;
            if (!owner.TryGetTarget(out blocker)) return;
            try {
                blocker.RaiseAddressBlocked(address);
            } catch (Exception e) {
                blocker.RaiseUnhandledCallbackException("AddressBlocked", e);
            }
        }

        private void OnAddressRouted(IntPtr address)
        {
            OstraBlocker blocker;
            if (!owner.TryGetTarget(out blocker)) return;
            try {
                blocker.RaiseAddressRouted(address);
            } catch (Exception e) {
                blocker.RaiseUnhandledCallbackException("AddressRouted", e);
            }
        }

        private void OnDialStatus(UIntPtr context, uint connectionState, IntPtr phoneNumber,
                                  IntPtr localEndPoint, IntPtr remoteEndPoint, uint error,
                                  uint extendedError, IntPtr errorText)
        {
            OstraBlocker blocker;
            if (!owner.TryGetTarget(out blocker)) return;
            try {
                blocker.RaiseDialProgress(context, connectionState, phoneNumber, localEndPoint,
                                          remoteEndPoint, error, extendedError, errorText);
            } catch (Exception e) {
                blocker.RaiseUnhandledCallbackException("DialProgress", e);
            }
        }
    }
}
