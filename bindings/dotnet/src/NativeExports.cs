using System;

namespace Ostra
{
    // The library's eleven exports as this process's platform binds them:
    // ostra.dll's decorated stdcall names on Windows, libostra.so's plain
    // names elsewhere. Callbacks go over as function pointers of delegates in
    // the same calling convention, which each platform's class makes.
    internal abstract class NativeExports
    {
        // The library's name for the loader: ostra.dll, libostra.so.
        internal const string Library = "ostra";

        internal const uint NoInterface = 0xFFFFFFFFu;

        internal static readonly NativeExports Current =
            Environment.OSVersion.Platform == PlatformID.Win32NT
                ? (NativeExports)new WindowsExports()
                : new UnixExports();

        // The managed side of a dial-status callback.
        internal delegate void DialStatusBody(UIntPtr context, uint connectionState,
                                              IntPtr phoneNumber, IntPtr localEndPoint,
                                              IntPtr remoteEndPoint, uint error,
                                              uint extendedError, IntPtr errorText);

        // A delegate of this platform's callback convention around `body`, for
        // the trace and address callbacks (one text pointer, no result).
        internal abstract Delegate TextCallback(Action<IntPtr> body);

        internal abstract Delegate DialStatusCallback(DialStatusBody body);

        internal abstract uint Initialize(IntPtr blockedAddress, IntPtr routedAddress,
                                          uint reserved, IntPtr error, IntPtr @event,
                                          IntPtr notice, IntPtr debug, IntPtr verbose,
                                          out IntPtr handle);

        internal abstract uint Uninitialize(ref IntPtr handle);

        internal abstract void SetFowardingInterface(BlockerHandle handle, uint family,
                                                     uint interfaceIndex);

        internal abstract void Enable(BlockerHandle handle, uint ipv4InterfaceIndex,
                                      uint ipv6InterfaceIndex);

        internal abstract void Disable(BlockerHandle handle);

        // Each list a NUL-terminated ASCII text, or null.
        internal abstract void SetAddressLists(BlockerHandle handle, byte[] blacklist,
                                               byte[] greylist, byte[] exclusionList,
                                               byte[] forwardingList);

        internal abstract void ValidateRoutes(BlockerHandle handle);

        internal abstract void WaitForPendingTasksToComplete(BlockerHandle handle);

        internal abstract void VPNDial(BlockerHandle handle, string phoneBookPath,
                                       string entryName, string phoneNumber, string userName,
                                       IntPtr password, IntPtr dialStatusCallback,
                                       UIntPtr callbackContext);

        internal abstract void VPNHangUp(BlockerHandle handle);

        internal abstract uint VPNDisconnectByName(BlockerHandle handle, string name);
    }
}
