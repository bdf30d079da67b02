using System;

namespace Ostra
{
    // One report of a dial: a state reached, or the error that ended it.
    // DialNumber is the number that OstraBlocker.Dial returned for it.
    public sealed class DialProgressEventArgs : EventArgs
    {
        public DialProgressEventArgs(int dialNumber, RasConnectionState state, string phoneNumber,
                                     string localEndPoint, string remoteEndPoint, uint error,
                                     uint extendedError, string errorText)
        {
            DialNumber = dialNumber;
            State = state;
            PhoneNumber = phoneNumber;
            LocalEndPoint = localEndPoint;
            RemoteEndPoint = remoteEndPoint;
            Error = error;
            ExtendedError = extendedError;
            ErrorText = errorText;
        }

        public int DialNumber { get; private set; }
        public RasConnectionState State { get; private set; }
        public string PhoneNumber { get; private set; }
        // Null in the reports the library makes itself (a refused dial).
        public string LocalEndPoint { get; private set; }
        public string RemoteEndPoint { get; private set; }
        public uint Error { get; private set; }
        public uint ExtendedError { get; private set; }
        public string ErrorText { get; private set; }
    }
}
