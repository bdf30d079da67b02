using System;

namespace Ostra
{
    /// <summary>
    /// An exception that a handler of one of <see cref="OstraBlocker"/>'s
    /// events threw; it was caught before it reached the library.
    /// </summary>
    public sealed class UnhandledCallbackExceptionEventArgs : EventArgs
    {
        /// <summary>Makes the arguments for one exception.</summary>
        /// <param name="eventName">The event whose handler threw.</param>
        /// <param name="exception">What it threw.</param>
        public UnhandledCallbackExceptionEventArgs(string eventName, Exception exception)
        {
            EventName = eventName;
            Exception = exception;
        }

        /// <summary>The event whose handler threw: "Trace", "AddressBlocked",
        /// "AddressRouted", "DialProgress" or "TeardownFailed".</summary>
        public string EventName { get; private set; }

        /// <summary>What the handler threw.</summary>
        public Exception Exception { get; private set; }
    }
}
