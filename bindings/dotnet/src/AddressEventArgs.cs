using System;

namespace Ostra
{
    // The canonical text of an address or prefix ("192.0.2.0/24").
    public sealed class AddressEventArgs : EventArgs
    {
        public AddressEventArgs(string address)
        {
            Address = address;
        }

        public string Address { get; private set; }
    }
}
