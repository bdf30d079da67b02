using System;
using System.Runtime.InteropServices;

namespace Ostra
{
    // libostra.so: the plain names, and callbacks, in the platform's C
    // calling convention.
    internal sealed class UnixExports : NativeExports
    {
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate void CdeclTextCallback(IntPtr text);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate void CdeclDialStatusCallback(UIntPtr context, uint connectionState,
                                                        IntPtr phoneNumber, IntPtr localEndPoint,
                                                        IntPtr remoteEndPoint, uint error,
                                                        uint extendedError, IntPtr errorText);

        internal override Delegate TextCallback(Action<IntPtr> body)
        {
            return new CdeclTextCallback(body.Invoke);
        }

        internal override Delegate DialStatusCallback(DialStatusBody body)
        {
            return new CdeclDialStatusCallback(body.Invoke);
        }

        internal override uint Initialize(IntPtr blockedAddress, IntPtr routedAddress,
                                          uint reserved, IntPtr error, IntPtr @event,
                                          IntPtr notice, IntPtr debug, IntPtr verbose,
                                          out IntPtr handle)
        {
            return Imports.Initialize(blockedAddress, routedAddress, reserved, error, @event,
                                      notice, debug, verbose, out handle);
        }

        internal override uint Uninitialize(ref IntPtr handle)
        {
            return Imports.Uninitialize(ref handle);
        }

        internal override void SetFowardingInterface(BlockerHandle handle, uint family,
                                                     uint interfaceIndex)
        {
            Imports.SetFowardingInterface(handle, family, interfaceIndex);
        }

        internal override void Enable(BlockerHandle handle, uint ipv4InterfaceIndex,
                                      uint ipv6InterfaceIndex)
        {
            Imports.Enable(handle, ipv4InterfaceIndex, ipv6InterfaceIndex);
        }

        internal override void Disable(BlockerHandle handle)
        {
            Imports.Disable(handle);
        }

        internal override void SetAddressLists(BlockerHandle handle, byte[] blacklist,
                                               byte[] greylist, byte[] exclusionList,
                                               byte[] forwardingList)
        {
            Imports.SetAddressLists(handle, blacklist, greylist, exclusionList, forwardingList);
        }

        internal override void ValidateRoutes(BlockerHandle handle)
        {
            Imports.ValidateRoutes(handle);
        }

        internal override void WaitForPendingTasksToComplete(BlockerHandle handle)
        {
            Imports.WaitForPendingTasksToComplete(handle);
        }

        internal override void VPNDial(BlockerHandle handle, string phoneBookPath,
                                       string entryName, string phoneNumber, string userName,
                                       IntPtr password, IntPtr dialStatusCallback,
                                       UIntPtr callbackContext)
        {
            Imports.VPNDial(handle, phoneBookPath, entryName, phoneNumber, userName, password,
                            dialStatusCallback, callbackContext);
        }

        internal override void VPNHangUp(BlockerHandle handle)
        {
            Imports.VPNHangUp(handle);
        }

        internal override uint VPNDisconnectByName(BlockerHandle handle, string name)
        {
            return Imports.VPNDisconnectByName(handle, name);
        }

        internal static class Imports
        {
            [DllImport(Library, EntryPoint = "Initialize", ExactSpelling = true,
                       CallingConvention = CallingConvention.Cdecl)]
            internal static extern uint Initialize(IntPtr blockedAddress, IntPtr routedAddress,
                                                   uint reserved, IntPtr error, IntPtr @event,
                                                   IntPtr notice, IntPtr debug, IntPtr verbose,
                                                   out IntPtr handle);

            [DllImport(Library, EntryPoint = "Uninitialize", ExactSpelling = true,
                       CallingConvention = CallingConvention.Cdecl)]
            internal static extern uint Uninitialize(ref IntPtr handle);

            [DllImport(Library, EntryPoint = "SetFowardingInterface", ExactSpelling = true,
                       CallingConvention = CallingConvention.Cdecl)]
            internal static extern void SetFowardingInterface(BlockerHandle handle, uint family,
                                                              uint interfaceIndex);

            [DllImport(Library, EntryPoint = "Enable", ExactSpelling = true,
                       CallingConvention = CallingConvention.Cdecl)]
            internal static extern void Enable(BlockerHandle handle, uint ipv4InterfaceIndex,
                                               uint ipv6InterfaceIndex);

            [DllImport(Library, EntryPoint = "Disable", ExactSpelling = true,
                       CallingConvention = CallingConvention.Cdecl)]
            internal static extern void Disable(BlockerHandle handle);

            [DllImport(Library, EntryPoint = "SetAddressLists", ExactSpelling = true,
                       CallingConvention = CallingConvention.Cdecl)]
            internal static extern void SetAddressLists(BlockerHandle handle, byte[] blacklist,
                                                        byte[] greylist, byte[] exclusionList,
                                                        byte[] forwardingList);

            [DllImport(Library, EntryPoint = "ValidateRoutes", ExactSpelling = true,
                       CallingConvention = CallingConvention.Cdecl)]
            internal static extern void ValidateRoutes(BlockerHandle handle);

            [DllImport(Library, EntryPoint = "WaitForPendingTasksToComplete",
                       ExactSpelling = true, CallingConvention = CallingConvention.Cdecl)]
            internal static extern void WaitForPendingTasksToComplete(BlockerHandle handle);

            [DllImport(Library, EntryPoint = "VPNDial", ExactSpelling = true,
                       CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode)]
            internal static extern void VPNDial(BlockerHandle handle, string phoneBookPath,
                                                string entryName, string phoneNumber,
                                                string userName, IntPtr password,
                                                IntPtr dialStatusCallback,
                                                UIntPtr callbackContext);

            [DllImport(Library, EntryPoint = "VPNHangUp", ExactSpelling = true,
                       CallingConvention = CallingConvention.Cdecl)]
            internal static extern void VPNHangUp(BlockerHandle handle);

            [DllImport(Library, EntryPoint = "VPNDisconnectByName", ExactSpelling = true,
                       CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode)]
            internal static extern uint VPNDisconnectByName(BlockerHandle handle, string name);
        }
    }
}
