using System;
using System.Collections.Generic;
using System.Linq;
using System.Text.RegularExpressions;

namespace Ostra.Tests
{
    // Everything one OstraBlocker raised, in arrival order. Events arrive on
    // the worker, the machine's notification thread and the caller's thread.
    internal sealed class EventLog
    {
        private readonly object gate = new object();
        private readonly List<TraceEventArgs> traces = new List<TraceEventArgs>();
        private readonly List<string> blocked = new List<string>();
        private readonly List<string> routed = new List<string>();
        private readonly List<DialProgressEventArgs> dials = new List<DialProgressEventArgs>();
        private readonly List<UnhandledCallbackExceptionEventArgs> unhandled =
            new List<UnhandledCallbackExceptionEventArgs>();

        internal static EventLog Attach(OstraBlocker blocker)
        {
            var log = new EventLog();
            blocker.Trace += (sender, e) => log.Add(log.traces, e);
            blocker.AddressBlocked += (sender, e) => log.Add(log.blocked, e.Address);
            blocker.AddressRouted += (sender, e) => log.Add(log.routed, e.Address);
            blocker.DialProgress += (sender, e) => log.Add(log.dials, e);
            blocker.UnhandledCallbackException += (sender, e) => log.Add(log.unhandled, e);
            return log;
        }

        internal List<string> Blocked { get { return Copy(blocked); } }
        internal List<string> Routed { get { return Copy(routed); } }
        internal List<DialProgressEventArgs> Dials { get { return Copy(dials); } }
        internal List<UnhandledCallbackExceptionEventArgs> Unhandled { get { return Copy(unhandled); } }

        internal List<string> Lines(OstraTraceLevel level)
        {
            return Copy(traces).Where(t => t.Level == level).Select(t => t.Line).ToList();
        }

        internal List<string> AllLines()
        {
            return Copy(traces).Select(t => t.Line).ToList();
        }

        // Lines of the level that match the pattern as a whole.
        internal int Count(OstraTraceLevel level, string pattern)
        {
            var expression = new Regex("^(?:" + pattern + ")$");
            return Lines(level).Count(expression.IsMatch);
        }

        internal void Clear()
        {
            lock (gate) {
                traces.Clear();
                blocked.Clear();
                routed.Clear();
                dials.Clear();
                unhandled.Clear();
            }
        }

        private void Add<T>(List<T> list, T item)
        {
            lock (gate) list.Add(item);
        }

        private List<T> Copy<T>(List<T> list)
        {
            lock (gate) return new List<T>(list);
        }
    }
}
