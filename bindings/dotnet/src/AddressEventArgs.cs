using System;

namespace Ostra
{
    /// <summary>An address that the library blocked or routed.</summary>
    public sealed class AddressEventArgs : EventArgs
    {
        /// <summary>Makes the arguments for one address.</summary>
        /// <param name="address">The address's canonical text.</param>
        public AddressEventArgs(string address)
        {
            Address = address;
        }

        /// <summary>
        /// The canonical text of the managed address or prefix: the address as
        /// the system prints it and its prefix length ("192.0.2.0/24",
        /// "2001:db8::7/128").
        /// </summary>
        public string Address { get; private set; }
    }
}
