using System;

namespace Ostra
{
    /// <summary>
    /// Why the teardown that <see cref="OstraBlocker.Dispose"/> started failed.
    /// </summary>
    public sealed class TeardownFailedEventArgs : EventArgs
    {
        /// <summary>Makes the arguments of one failed teardown.</summary>
        /// <param name="exception">What failed.</param>
        public TeardownFailedEventArgs(Exception exception)
        {
            Exception = exception;
        }

        /// <summary>
        /// What failed: a <see cref="System.ComponentModel.Win32Exception"/>
        /// with the code that Uninitialize returned (12: an internal failure),
        /// or the exception that stopped the teardown.
        /// </summary>
        public Exception Exception { get; private set; }
    }
}
