using System;

namespace Ostra.Tests
{
    // The platform's exports, but Uninitialize answers `code` once it has
    // torn the handle down: a teardown that the library reports as failed,
    // which the real library gives only when it runs out of memory.
    internal sealed class FailingTeardownExports : NativeExports
    {
        private readonly NativeExports real = NativeExports.Current;
        private readonly uint code;

        internal FailingTeardownExports(uint code)
        {
            this.code = code;
        }

        internal override Delegate TextCallback(Action<IntPtr> body) { return real.TextCallback(body); }

        internal override Delegate DialStatusCallback(DialStatusBody body)
        {
            return real.DialStatusCallback(body);
        }

        internal override uint Initialize(IntPtr blockedAddress, IntPtr routedAddress,
                                          uint reserved, IntPtr error, IntPtr @event,
                                          IntPtr notice, IntPtr debug, IntPtr verbose,
                                          out IntPtr handle)
        {
            return real.Initialize(blockedAddress, routedAddress, reserved, error, @event, notice,
                                   debug, verbose, out handle);
        }

        internal override uint Uninitialize(ref IntPtr handle)
        {
            uint result = real.Uninitialize(ref handle);
            return result != 0 ? result : code;
        }

        internal override void SetFowardingInterface(BlockerHandle handle, uint family,
                                                     uint interfaceIndex)
        {
            real.SetFowardingInterface(handle, family, interfaceIndex);
        }

        internal override void Enable(BlockerHandle handle, uint ipv4InterfaceIndex,
                                      uint ipv6InterfaceIndex)
        {
            real.Enable(handle, ipv4InterfaceIndex, ipv6InterfaceIndex);
        }

        internal override void Disable(BlockerHandle handle) { real.Disable(handle); }

        internal override void SetAddressLists(BlockerHandle handle, byte[] blacklist,
                                               byte[] greylist, byte[] exclusionList,
                                               byte[] forwardingList)
        {
            real.SetAddressLists(handle, blacklist, greylist, exclusionList, forwardingList);
        }

        internal override void ValidateRoutes(BlockerHandle handle) { real.ValidateRoutes(handle); }

        internal override void WaitForPendingTasksToComplete(BlockerHandle handle)
        {
            real.WaitForPendingTasksToComplete(handle);
        }

        internal override void VPNDial(BlockerHandle handle, string phoneBookPath,
                                       string entryName, string phoneNumber, string userName,
                                       IntPtr password, IntPtr dialStatusCallback,
                                       UIntPtr callbackContext)
        {
            real.VPNDial(handle, phoneBookPath, entryName, phoneNumber, userName, password,
                         dialStatusCallback, callbackContext);
        }

        internal override void VPNHangUp(BlockerHandle handle) { real.VPNHangUp(handle); }

        internal override uint VPNDisconnectByName(BlockerHandle handle, string name)
        {
            return real.VPNDisconnectByName(handle, name);
        }
    }
}
