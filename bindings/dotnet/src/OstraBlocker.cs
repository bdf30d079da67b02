using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.Net.Sockets;
using System.Runtime.InteropServices;
using System.Security;
using System.Threading;

namespace Ostra
{
    // One handle of the library: keeps traffic to the listed addresses on the
    // tunnel interface, and dials the tunnel's VPN connection.
    //
    // The queuing methods return at once and the work runs on the handle's
    // worker thread in the order it was queued; WaitForPendingTasks returns
    // once everything queued before it has been handled. Events are raised on
    // the thread that the library calls back on: the worker, a thread of the
    // machine's notifications, or the caller's own thread. A handler that runs
    // on the worker (every AddressBlocked and AddressRouted, many Trace lines)
    // cannot wait for it, nor can one that runs inside a notification for
    // the blocker (DialProgress of a dial under way, Trace lines of a drop or
    // a route change), which the worker and the teardown wait for:
    // WaitForPendingTasks and HangUp called there return at once after an
    // error trace, and Dispose called in any handler of the blocker returns
    // without waiting for the teardown. Handlers must not
    // open or dispose another OstraBlocker, which waits for any Initialize or
    // Uninitialize under way in the process.
    public sealed class OstraBlocker : IDisposable
    {
        private readonly CallbackRelay relay;
        private readonly BlockerHandle handle;
        private int dialCount;

        // Error lines traced while Initialize runs, for its exception; null
        // once the handle is open.
        private List<string> initializationErrors = new List<string>();

        // Opens a handle. Throws Win32Exception with Initialize's code (and
        // the library's error trace lines in its message) when it fails.
        public OstraBlocker()
        {
            relay = new CallbackRelay(this, NativeExports.Current);
            uint result;
            handle = BlockerHandle.Initialize(relay, out result);
            List<string> errors;
            lock (relay) {
                errors = initializationErrors;
                initializationErrors = null;
            }
            if (handle == null) {
                string message = "Initialize returned " + result;
                if (errors.Count > 0) message += ": " + string.Join("; ", errors);
                throw new Win32Exception((int)result, message);
            }
        }

        // Every trace line, at its level. Lines arrive on several threads at once.
        public event EventHandler<TraceEventArgs> Trace;

        // A block rule of this handle dropped traffic to the address; a route
        // over the tunnel follows.
        public event EventHandler<AddressEventArgs> AddressBlocked;

        // A route over the tunnel was added for the address, or was there already.
        public event EventHandler<AddressEventArgs> AddressRouted;

        // A report of a dial that Dial started.
        public event EventHandler<DialProgressEventArgs> DialProgress;

        // A handler of one of the events above threw; the exception stops here
        // and never reaches the library. Exceptions of this event's own
        // handlers are dropped.
        public event EventHandler<UnhandledCallbackExceptionEventArgs> UnhandledCallbackException;

        // Replaces the four lists, each a sequence of addresses or prefixes
        // ("192.0.2.7", "192.0.2.0/24", "2001:db8::/32"); null counts as empty.
        // Lines must be ASCII (ArgumentException otherwise).
        public void SetAddressLists(IEnumerable<string> blacklist, IEnumerable<string> greylist,
                                    IEnumerable<string> exclusionList,
                                    IEnumerable<string> forwardingList)
        {
            ThrowIfDisposed();
            NativeExports.Current.SetAddressLists(
                handle, AddressListText.Encode("blacklist", blacklist),
                AddressListText.Encode("greylist", greylist),
                AddressListText.Encode("exclusionList", exclusionList),
                AddressListText.Encode("forwardingList", forwardingList));
        }

        // The forwarding interface of one family; null: none.
        public void SetForwardingInterface(AddressFamily family, uint? interfaceIndex)
        {
            if (family != AddressFamily.InterNetwork && family != AddressFamily.InterNetworkV6) {
                throw new ArgumentOutOfRangeException(
                    "family", family, "only InterNetwork and InterNetworkV6 have a forwarding interface");
            }
            ThrowIfDisposed();
            NativeExports.Current.SetFowardingInterface(handle, (uint)family,
                                                        IndexOrNone(interfaceIndex));
        }

        // Starts blocking and routing with these forwarding interfaces; null: none.
        public void Enable(uint? ipv4InterfaceIndex, uint? ipv6InterfaceIndex)
        {
            ThrowIfDisposed();
            NativeExports.Current.Enable(handle, IndexOrNone(ipv4InterfaceIndex),
                                         IndexOrNone(ipv6InterfaceIndex));
        }

        // Removes every block rule and managed route; a rule application that
        // is running stops early.
        public void Disable()
        {
            ThrowIfDisposed();
            NativeExports.Current.Disable(handle);
        }

        // Compares the whole routing table with the managed addresses.
        public void ValidateRoutes()
        {
            ThrowIfDisposed();
            NativeExports.Current.ValidateRoutes(handle);
        }

        // Returns once every task queued before it has been handled.
        public void WaitForPendingTasks()
        {
            ThrowIfDisposed();
            NativeExports.Current.WaitForPendingTasksToComplete(handle);
        }

        // Dials a remote-access connection; its reports arrive as DialProgress
        // events carrying the number returned here (1 for this handle's first
        // dial). The password is copied into unmanaged memory for the call
        // only, and that copy is zeroed as soon as the library has taken its
        // own. Null texts count as empty, which the library refuses (with a
        // report) for all but the entry name.
        public int Dial(string phoneBookPath, string entryName, string phoneNumber,
                        string userName, SecureString password)
        {
            ThrowIfDisposed();
            int number = Interlocked.Increment(ref dialCount);
            IntPtr secret = IntPtr.Zero;
            try {
                if (password != null) secret = Marshal.SecureStringToGlobalAllocUnicode(password);
                NativeExports.Current.VPNDial(handle, phoneBookPath, entryName, phoneNumber,
                                              userName, secret, relay.DialStatus,
                                              new UIntPtr((uint)number));
            } finally {
                if (secret != IntPtr.Zero) Marshal.ZeroFreeGlobalAllocUnicode(secret);
            }
            return number;
        }

        // Hangs up this handle's connection and waits for it to end (at most 3 s).
        public void HangUp()
        {
            ThrowIfDisposed();
            NativeExports.Current.VPNHangUp(handle);
        }

        // Hangs up every connection of the machine with this entry name and
        // waits up to 3 s for them to end. Throws Win32Exception with the
        // library's code when that fails (1460: some were still up).
        public void DisconnectByName(string entryName)
        {
            ThrowIfDisposed();
            uint result = NativeExports.Current.VPNDisconnectByName(handle, entryName);
            if (result != 0) {
                throw new Win32Exception((int)result,
                                         "VPNDisconnectByName returned " + result);
            }
        }

        // Disables blocking, stops the worker and closes the handle. Returns
        // once the teardown has finished, its trace lines raised: the calls of
        // this blocker under way on other threads return first, and the
        // teardown then runs on this thread. Throws Win32Exception with
        // Uninitialize's code when the library failed to let the handle go.
        // Methods called from then on throw ObjectDisposedException; a later
        // Dispose only waits for the teardown. Called in a handler of this
        // blocker, which the teardown waits for, it returns at once; the
        // teardown follows once the handler and the calls under way have
        // returned, on the thread of the call that returns last, or on a
        // thread of the pool when that thread is inside a callback.
        public void Dispose()
        {
            uint result = handle.Close(!relay.RunningOnThisThread);
            if (result != 0) throw new Win32Exception((int)result, "Uninitialize returned " + result);
        }

        internal void RaiseTrace(OstraTraceLevel level, IntPtr line)
        {
            if (level == OstraTraceLevel.Error && initializationErrors != null) {
                lock (relay) {
                    if (initializationErrors != null) {
                        initializationErrors.Add(Marshal.PtrToStringUni(line));
                    }
                }
            }
            EventHandler<TraceEventArgs> handler = Trace;
            if (handler != null) handler(this, new TraceEventArgs(level, Marshal.PtrToStringUni(line)));
        }

        internal void RaiseAddressBlocked(IntPtr address)
        {
            EventHandler<AddressEventArgs> handler = AddressBlocked;
            if (handler != null) handler(this, new AddressEventArgs(Marshal.PtrToStringAnsi(address)));
        }

        internal void RaiseAddressRouted(IntPtr address)
        {
            EventHandler<AddressEventArgs> handler = AddressRouted;
            if (handler != null) handler(this, new AddressEventArgs(Marshal.PtrToStringAnsi(address)));
        }

        internal void RaiseDialProgress(UIntPtr context, uint connectionState, IntPtr phoneNumber,
                                        IntPtr localEndPoint, IntPtr remoteEndPoint, uint error,
                                        uint extendedError, IntPtr errorText)
        {
            EventHandler<DialProgressEventArgs> handler = DialProgress;
            if (handler == null) return;
            handler(this, new DialProgressEventArgs(
                              (int)context.ToUInt32(), (RasConnectionState)connectionState,
                              Marshal.PtrToStringUni(phoneNumber),
                              Marshal.PtrToStringUni(localEndPoint),
                              Marshal.PtrToStringUni(remoteEndPoint), error, extendedError,
                              Marshal.PtrToStringUni(errorText)));
        }

        internal void RaiseUnhandledCallbackException(string eventName, Exception exception)
        {
            try {
                EventHandler<UnhandledCallbackExceptionEventArgs> handler =
                    UnhandledCallbackException;
                if (handler != null) {
                    handler(this, new UnhandledCallbackExceptionEventArgs(eventName, exception));
                }
            } catch (Exception) {
                // Nowhere is left to report it, and it must not reach the library.
            }
        }

        private static uint IndexOrNone(uint? interfaceIndex)
        {
            return interfaceIndex.HasValue ? interfaceIndex.Value : NativeExports.NoInterface;
        }

        // Dispose has been called; the teardown may still be under way.
        internal bool IsDisposed
        {
            get { return handle.IsClosing; }
        }

        private void ThrowIfDisposed()
        {
            if (IsDisposed) throw new ObjectDisposedException(GetType().FullName);
        }
    }
}
