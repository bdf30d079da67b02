namespace Ostra
{
    /// <summary>
    /// The five trace levels, in the order of the library's trace callbacks,
    /// from the most to the least important.
    /// </summary>
    public enum OstraTraceLevel
    {
        /// <summary>Every failure: a system call that failed, with its code; a
        /// refused call; memory that ran out. Log it: failures are told only here.</summary>
        Error,

        /// <summary>Each single action on one address, route, block rule or
        /// connection in reaction to something, and each step of a dial. Log it.</summary>
        Event,

        /// <summary>Summaries and decisions: list sizes, lines that did not
        /// read, rule applications and teardowns, decisions not to act. Log it.</summary>
        Notice,

        /// <summary>The worker's queue: tasks queued, taken and started, callers
        /// blocked. Chatter.</summary>
        Debug,

        /// <summary>An enter and a leave line for every operation, with thread
        /// ids and elapsed times. Chatter.</summary>
        Verbose,
    }
}
