using System;

namespace Ostra
{
    // An exception that a handler of one of OstraBlocker's events threw while
    // the library was calling back; it was caught before it reached the
    // library's frames. EventName names the event ("Trace", "AddressBlocked",
    // "AddressRouted", "DialProgress").
    public sealed class UnhandledCallbackExceptionEventArgs : EventArgs
    {
        public UnhandledCallbackExceptionEventArgs(string eventName, Exception exception)
        {
            EventName = eventName;
            Exception = exception;
        }

        public string EventName { get; private set; }
        public Exception Exception { get; private set; }
    }
}
