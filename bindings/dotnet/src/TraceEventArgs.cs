using System;

namespace Ostra
{
    // One trace line of the library, at the level of the callback it came by.
    public sealed class TraceEventArgs : EventArgs
    {
        public TraceEventArgs(OstraTraceLevel level, string line)
        {
            Level = level;
            Line = line;
        }

        public OstraTraceLevel Level { get; private set; }
        public string Line { get; private set; }
    }
}
