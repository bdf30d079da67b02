using System;

namespace Ostra
{
    /// <summary>One trace line of the library.</summary>
    public sealed class TraceEventArgs : EventArgs
    {
        /// <summary>Makes the arguments for one line.</summary>
        /// <param name="level">The level of the callback it came by.</param>
        /// <param name="line">The line.</param>
        public TraceEventArgs(OstraTraceLevel level, string line)
        {
            Level = level;
            Line = line;
        }

        /// <summary>The level of the callback the line came by.</summary>
        public OstraTraceLevel Level { get; private set; }

        /// <summary>
        /// The line, without a line end, level or time stamp; at most 1,023
        /// characters. Its texts are fixed, so a host may match them.
        /// </summary>
        public string Line { get; private set; }
    }
}
