using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.Net.Sockets;
using System.Runtime.InteropServices;
using System.Security;
using System.Threading;
using System.Threading.Tasks;

namespace Ostra
{
    /// <summary>
    /// One handle of the Veltrix Ostra library: keeps traffic to the listed
    /// addresses on the tunnel interface, and dials the tunnel's VPN connection.
    /// </summary>
    /// <remarks>
    /// <para>The queuing methods return at once, and the work runs on the
    /// handle's worker thread in the order it was queued;
    /// <see cref="WaitForPendingTasks"/> returns once everything queued before
    /// it has been handled. What the work does, and every failure, is told
    /// through <see cref="Trace"/>: a host should log its
    /// <see cref="OstraTraceLevel.Error"/>, <see cref="OstraTraceLevel.Event"/>
    /// and <see cref="OstraTraceLevel.Notice"/> lines.</para>
    /// <para>Without a <see cref="SynchronizationContext"/>, events are raised
    /// on the thread that the library calls back on: the worker, a thread of
    /// the system's notifications, or the caller's own thread, several at
    /// once. A handler that runs on the worker (every
    /// <see cref="AddressBlocked"/> and <see cref="AddressRouted"/>, many
    /// <see cref="Trace"/> lines) cannot wait for it, nor can one that runs
    /// inside a notification for the blocker (<see cref="DialProgress"/> of a
    /// dial under way, <see cref="Trace"/> lines of a drop or a route change),
    /// which the worker and the teardown wait for: <see cref="WaitForPendingTasks"/>
    /// and <see cref="HangUp"/> called there return at once after an error
    /// line (their Async forms wait on a thread of the pool instead), and
    /// <see cref="Dispose"/> called in any handler of the blocker returns
    /// without waiting for the teardown. Handlers must not open or dispose
    /// another <see cref="OstraBlocker"/>, which waits for any Initialize or
    /// Uninitialize under way in the process.</para>
    /// <para>With a <see cref="SynchronizationContext"/> (a UI thread's), every
    /// event is posted to it instead, in the order the library raised them,
    /// and its handlers may call every method.</para>
    /// </remarks>
    public sealed class OstraBlocker : IDisposable
    {
        private readonly NativeExports exports;
        private readonly SynchronizationContext eventContext;
        private readonly CallbackRelay relay;
        private readonly BlockerHandle handle;
        private int dialCount;

        // Error lines traced while Initialize runs, for its exception; null
        // once the handle is open.
        private List<string> initializationErrors = new List<string>();

        /// <summary>
        /// Opens a handle whose events are raised on the threads that the
        /// library calls back on.
        /// </summary>
        /// <exception cref="Win32Exception">Initialize failed: its code is the
        /// <see cref="Win32Exception.NativeErrorCode"/>, and the library's
        /// error lines are in the message (5: the process lacks administrator
        /// rights).</exception>
        public OstraBlocker() : this(NativeExports.Current, null)
        {
        }

        /// <summary>
        /// Opens a handle whose events are posted to <paramref name="eventContext"/>,
        /// such as <c>SynchronizationContext.Current</c> on a UI thread.
        /// </summary>
        /// <param name="eventContext">Where the events are raised; null: on the
        /// threads that the library calls back on.</param>
        /// <exception cref="Win32Exception">Initialize failed: its code is the
        /// <see cref="Win32Exception.NativeErrorCode"/>, and the library's
        /// error lines are in the message.</exception>
        public OstraBlocker(SynchronizationContext eventContext)
            : this(NativeExports.Current, eventContext)
        {
        }

        internal OstraBlocker(NativeExports exports, SynchronizationContext eventContext)
        {
            this.exports = exports;
            this.eventContext = eventContext;
            relay = new CallbackRelay(this, exports);
            uint result;
            handle = BlockerHandle.Initialize(relay, exports, out result);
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

        /// <summary>Every trace line, at its level.</summary>
        public event EventHandler<TraceEventArgs> Trace;

        /// <summary>
        /// A block rule of this handle dropped a connection to the address; its
        /// route over the tunnel follows when a tunnel is known.
        /// </summary>
        public event EventHandler<AddressEventArgs> AddressBlocked;

        /// <summary>
        /// A route over the tunnel was added for the address, or was there already.
        /// </summary>
        public event EventHandler<AddressEventArgs> AddressRouted;

        /// <summary>A report of a dial that <see cref="Dial"/> started, or of its refusal.</summary>
        public event EventHandler<DialProgressEventArgs> DialProgress;

        /// <summary>
        /// A handler of one of the other events threw; the exception stops here
        /// and never reaches the library. Exceptions of this event's own
        /// handlers are dropped.
        /// </summary>
        public event EventHandler<UnhandledCallbackExceptionEventArgs> UnhandledCallbackException;

        /// <summary>
        /// The teardown that <see cref="Dispose"/> started failed; the library
        /// may still hold the handle. Raised once, on the thread that ran the
        /// teardown (or posted to the event context); <see cref="Dispose"/>
        /// itself never throws.
        /// </summary>
        public event EventHandler<TeardownFailedEventArgs> TeardownFailed;

        /// <summary>Where the events are raised; null: on the library's threads.</summary>
        public SynchronizationContext EventContext
        {
            get { return eventContext; }
        }

        /// <summary>
        /// Replaces the four lists. The lists are copied and the update is
        /// queued; while disabled they are only filed, and
        /// <see cref="Enable"/> applies them.
        /// </summary>
        /// <param name="blacklist">Blocked while no route over the tunnel is in
        /// place, whether or not a tunnel is known; with one, routed on demand
        /// as the greylist is.</param>
        /// <param name="greylist">Kept on the tunnel: blocked while it has no
        /// route over the tunnel and a tunnel is known for its family, and
        /// routed on demand by its first connection attempt.</param>
        /// <param name="exclusionList">Addresses taken out of the other three lists.</param>
        /// <param name="forwardingList">Greylist addresses that keep a route of
        /// their own over the tunnel, added at once.</param>
        /// <remarks>Each list is a sequence of addresses or prefixes
        /// ("192.0.2.7", "192.0.2.0/24", "2001:db8::/32"); null counts as
        /// empty. A line that does not read is skipped and told in a notice
        /// after the update.</remarks>
        /// <exception cref="ArgumentException">A line has a character that is
        /// not ASCII, or a NUL, or a line end.</exception>
        /// <exception cref="ObjectDisposedException">After <see cref="Dispose"/>.</exception>
        public void SetAddressLists(IEnumerable<string> blacklist, IEnumerable<string> greylist,
                                    IEnumerable<string> exclusionList,
                                    IEnumerable<string> forwardingList)
        {
            ThrowIfDisposed();
            exports.SetAddressLists(handle, AddressListText.Encode("blacklist", blacklist),
                                    AddressListText.Encode("greylist", greylist),
                                    AddressListText.Encode("exclusionList", exclusionList),
                                    AddressListText.Encode("forwardingList", forwardingList));
        }

        /// <summary>
        /// Sets the tunnel of one family; queued. The family's managed routes
        /// over the old interface go, and the rules are applied over the new one.
        /// </summary>
        /// <param name="family"><see cref="AddressFamily.InterNetwork"/> or
        /// <see cref="AddressFamily.InterNetworkV6"/>.</param>
        /// <param name="interfaceIndex">The tunnel's interface index; null: none.</param>
        /// <exception cref="ArgumentOutOfRangeException">Another family.</exception>
        /// <exception cref="ObjectDisposedException">After <see cref="Dispose"/>.</exception>
        public void SetForwardingInterface(AddressFamily family, uint? interfaceIndex)
        {
            if (family != AddressFamily.InterNetwork && family != AddressFamily.InterNetworkV6) {
                throw new ArgumentOutOfRangeException(
                    "family", family, "only InterNetwork and InterNetworkV6 have a forwarding interface");
            }
            ThrowIfDisposed();
            exports.SetFowardingInterface(handle, (uint)family, IndexOrNone(interfaceIndex));
        }

        /// <summary>
        /// Starts blocking and routing with these tunnels, and applies the
        /// rules to every listed address; queued.
        /// </summary>
        /// <param name="ipv4InterfaceIndex">The IPv4 tunnel's interface index; null: none.</param>
        /// <param name="ipv6InterfaceIndex">The IPv6 tunnel's interface index; null: none.</param>
        /// <exception cref="ObjectDisposedException">After <see cref="Dispose"/>.</exception>
        public void Enable(uint? ipv4InterfaceIndex, uint? ipv6InterfaceIndex)
        {
            ThrowIfDisposed();
            exports.Enable(handle, IndexOrNone(ipv4InterfaceIndex), IndexOrNone(ipv6InterfaceIndex));
        }

        /// <summary>
        /// Removes every block rule and managed route; a rule application that
        /// is running stops early. The lists and tunnels stay for the next
        /// <see cref="Enable"/>.
        /// </summary>
        /// <exception cref="ObjectDisposedException">After <see cref="Dispose"/>.</exception>
        public void Disable()
        {
            ThrowIfDisposed();
            exports.Disable(handle);
        }

        /// <summary>
        /// Compares the whole routing table with the managed addresses and
        /// repairs the difference; queued.
        /// </summary>
        /// <exception cref="ObjectDisposedException">After <see cref="Dispose"/>.</exception>
        public void ValidateRoutes()
        {
            ThrowIfDisposed();
            exports.ValidateRoutes(handle);
        }

        /// <summary>Returns once every task queued before it has been handled.</summary>
        /// <remarks>In a handler on the worker or inside one of the blocker's
        /// notifications it returns at once, after an error line; use
        /// <see cref="WaitForPendingTasksAsync"/> there.</remarks>
        /// <exception cref="ObjectDisposedException">After <see cref="Dispose"/>.</exception>
        public void WaitForPendingTasks()
        {
            ThrowIfDisposed();
            exports.WaitForPendingTasksToComplete(handle);
        }

        /// <summary>
        /// Waits on a thread of the pool for every task queued before the call;
        /// the task completes once they have been handled.
        /// </summary>
        /// <exception cref="ObjectDisposedException">After <see cref="Dispose"/>.</exception>
        public Task WaitForPendingTasksAsync()
        {
            ThrowIfDisposed();
            // What this thread queued before is in the queue already.
            return Task.Run(() => exports.WaitForPendingTasksToComplete(handle));
        }

        /// <summary>
        /// Dials a remote-access connection; queued. Its reports arrive as
        /// <see cref="DialProgress"/> events carrying the number returned here.
        /// </summary>
        /// <param name="phoneBookPath">The phone-book file (.pbk) with the entry.</param>
        /// <param name="entryName">The phone-book entry; may be empty.</param>
        /// <param name="phoneNumber">The VPN server's name or address.</param>
        /// <param name="userName">The user name.</param>
        /// <param name="password">The password, copied into unmanaged memory for
        /// the call only and zeroed as soon as the library has taken its own copy.</param>
        /// <returns>The dial's number for this blocker: 1 for its first dial.</returns>
        /// <remarks>Null texts count as empty, which the library refuses (with a
        /// report, error 160) for all but the entry name; a handle that has a
        /// connection already is refused with 183.</remarks>
        /// <exception cref="ObjectDisposedException">After <see cref="Dispose"/>.</exception>
        public int Dial(string phoneBookPath, string entryName, string phoneNumber,
                        string userName, SecureString password)
        {
            ThrowIfDisposed();
            int number = Interlocked.Increment(ref dialCount);
            IntPtr secret = IntPtr.Zero;
            try {
                if (password != null) secret = Marshal.SecureStringToGlobalAllocUnicode(password);
                exports.VPNDial(handle, phoneBookPath, entryName, phoneNumber, userName, secret,
                                relay.DialStatus, new UIntPtr((uint)number));
            } finally {
                if (secret != IntPtr.Zero) Marshal.ZeroFreeGlobalAllocUnicode(secret);
            }
            return number;
        }

        /// <summary>Hangs up this handle's connection and waits for it to end (at most 3 s).</summary>
        /// <remarks>In a <see cref="DialProgress"/> handler of this blocker's dial
        /// it queues the hang-up and returns without waiting. In a handler on the
        /// worker or inside another of the blocker's notifications it returns at
        /// once, after an error line, and hangs up nothing; use
        /// <see cref="HangUpAsync"/> there.</remarks>
        /// <exception cref="ObjectDisposedException">After <see cref="Dispose"/>.</exception>
        public void HangUp()
        {
            ThrowIfDisposed();
            exports.VPNHangUp(handle);
        }

        /// <summary>
        /// Hangs up this handle's connection on a thread of the pool; the task
        /// completes once the connection has ended (at most 3 s).
        /// </summary>
        /// <exception cref="ObjectDisposedException">After <see cref="Dispose"/>.</exception>
        public Task HangUpAsync()
        {
            ThrowIfDisposed();
            return Task.Run(() => exports.VPNHangUp(handle));
        }

        /// <summary>
        /// Hangs up every connection of the machine with exactly this entry name
        /// (case counts), whoever dialed it, and waits up to 3 s for them to end.
        /// </summary>
        /// <param name="entryName">The phone-book entry name.</param>
        /// <exception cref="Win32Exception">The library's code: 160 for an empty
        /// name, 1460 when some were still up after the wait, or the code of the
        /// system's enumeration.</exception>
        /// <exception cref="ObjectDisposedException">After <see cref="Dispose"/>.</exception>
        public void DisconnectByName(string entryName)
        {
            ThrowIfDisposed();
            uint result = exports.VPNDisconnectByName(handle, entryName);
            if (result != 0) {
                throw new Win32Exception((int)result, "VPNDisconnectByName returned " + result);
            }
        }

        /// <summary>
        /// <see cref="DisconnectByName"/> on a thread of the pool; the task fails
        /// with its <see cref="Win32Exception"/>.
        /// </summary>
        /// <param name="entryName">The phone-book entry name.</param>
        /// <exception cref="ObjectDisposedException">After <see cref="Dispose"/>.</exception>
        public Task DisconnectByNameAsync(string entryName)
        {
            ThrowIfDisposed();
            return Task.Run(() => DisconnectByName(entryName));
        }

        /// <summary>
        /// Disables blocking, stops the worker and closes the handle; never throws.
        /// </summary>
        /// <remarks>
        /// <para>Returns once the teardown has finished, its trace lines raised:
        /// the calls of this blocker under way on other threads return first,
        /// and the teardown then runs on this thread. A failure of the teardown
        /// is raised as <see cref="TeardownFailed"/>. Methods called from then on
        /// throw <see cref="ObjectDisposedException"/>; a later Dispose only
        /// waits for the teardown.</para>
        /// <para>Called in a handler of this blocker on one of the library's
        /// threads, which the teardown waits for, it returns at once; the
        /// teardown follows once the handler and the calls under way have
        /// returned, on the thread of the call that returns last, or on a thread
        /// of the pool when that thread is inside a callback.</para>
        /// </remarks>
        public void Dispose()
        {
            try {
                handle.Close(!relay.RunningOnThisThread);
            } catch (Exception e) {
                RaiseTeardownFailed(e);
            }
        }

        // The teardown's Uninitialize answered `result`, wherever it ran.
        internal void OnTeardownFailed(uint result)
        {
            RaiseTeardownFailed(new Win32Exception((int)result, "Uninitialize returned " + result));
        }

        internal void OnTrace(OstraTraceLevel level, string line)
        {
            if (level == OstraTraceLevel.Error && initializationErrors != null) {
                lock (relay) {
                    if (initializationErrors != null) initializationErrors.Add(line);
                }
            }
            var args = new TraceEventArgs(level, line);
            Deliver("Trace", () => {
                EventHandler<TraceEventArgs> handler = Trace;
                if (handler != null) handler(this, args);
            });
        }

        internal void OnAddressBlocked(string address)
        {
            var args = new AddressEventArgs(address);
            Deliver("AddressBlocked", () => {
                EventHandler<AddressEventArgs> handler = AddressBlocked;
                if (handler != null) handler(this, args);
            });
        }

        internal void OnAddressRouted(string address)
        {
            var args = new AddressEventArgs(address);
            Deliver("AddressRouted", () => {
                EventHandler<AddressEventArgs> handler = AddressRouted;
                if (handler != null) handler(this, args);
            });
        }

        internal void OnDialProgress(DialProgressEventArgs args)
        {
            Deliver("DialProgress", () => {
                EventHandler<DialProgressEventArgs> handler = DialProgress;
                if (handler != null) handler(this, args);
            });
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

        private void RaiseTeardownFailed(Exception exception)
        {
            var args = new TeardownFailedEventArgs(exception);
            Deliver("TeardownFailed", () => {
                EventHandler<TeardownFailedEventArgs> handler = TeardownFailed;
                if (handler != null) handler(this, args);
            });
        }

        // Raises an event here, or posts it to the event context, catching
        // what its handlers throw. The arguments are managed copies already:
        // the library's texts live only for its callback.
        private void Deliver(string eventName, Action raise)
        {
            SendOrPostCallback caught = state => {
                try {
                    raise();
                } catch (Exception e) {
                    RaiseUnhandledCallbackException(eventName, e);
                }
            };
            if (eventContext == null) {
                caught(null);
            } else {
                eventContext.Post(caught, null);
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
