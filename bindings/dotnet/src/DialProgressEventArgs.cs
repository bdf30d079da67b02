using System;

namespace Ostra
{
    /// <summary>One report of a dial: a state reached, or the error that ended it.</summary>
    public sealed class DialProgressEventArgs : EventArgs
    {
        /// <summary>Makes the arguments of one report.</summary>
        /// <param name="dialNumber">The number that Dial returned.</param>
        /// <param name="state">The state reported.</param>
        /// <param name="phoneNumber">The server dialed.</param>
        /// <param name="localEndPoint">The tunnel's local endpoint, or null.</param>
        /// <param name="remoteEndPoint">The tunnel's remote endpoint, or null.</param>
        /// <param name="error">0, or the code that ended the dial.</param>
        /// <param name="extendedError">The system's further code.</param>
        /// <param name="errorText">The text of <paramref name="error"/>.</param>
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

        /// <summary>The number that <see cref="OstraBlocker.Dial"/> returned for this dial.</summary>
        public int DialNumber { get; private set; }

        /// <summary>The state reported; <see cref="RasConnectionState.Connected"/> once up.</summary>
        public RasConnectionState State { get; private set; }

        /// <summary>The server dialed, as the system reports it; empty when it cannot tell.</summary>
        public string PhoneNumber { get; private set; }

        /// <summary>The tunnel's local endpoint address, empty when unknown; null
        /// in the reports of a refused dial.</summary>
        public string LocalEndPoint { get; private set; }

        /// <summary>The tunnel's remote endpoint address, empty when unknown; null
        /// in the reports of a refused dial.</summary>
        public string RemoteEndPoint { get; private set; }

        /// <summary>0, or the Win32 or remote-access code that ended the dial
        /// (160: an empty text, 183: already connected, 87: a text too long).
        /// After a report with an error no more come; call HangUp.</summary>
        public uint Error { get; private set; }

        /// <summary>The system's further code, usually 0.</summary>
        public uint ExtendedError { get; private set; }

        /// <summary>The text of <see cref="Error"/>; empty when it is 0.</summary>
        public string ErrorText { get; private set; }
    }
}
