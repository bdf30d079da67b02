namespace Ostra
{
    // The five trace levels, in the order of the library's trace callbacks.
    public enum OstraTraceLevel
    {
        Error,
        Event,
        Notice,
        Debug,
        Verbose,
    }
}
