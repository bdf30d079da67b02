using System;
using System.Collections.Generic;

namespace Ostra
{
    // An address list as the library reads it: the lines joined by line
    // feeds, in ASCII, NUL-terminated.
    internal static class AddressListText
    {
        // Null for a null list (the library counts it as empty). A line that
        // is null or holds a character outside ASCII, NUL included, is
        // refused: a code-page conversion could turn it into another address
        // (full-width digits become ASCII digits), and a NUL would end the
        // text early.
        internal static byte[] Encode(string listName, IEnumerable<string> lines)
        {
            if (lines == null) return null;
            var text = new List<byte>();
            int number = 0;
            foreach (string line in lines) {
                ++number;
                if (line == null) {
                    throw new ArgumentException(
                        string.Format("line {0} of the {1} is null", number, listName), listName);
                }
                if (number > 1) text.Add((byte)'\n');
                foreach (char c in line) {
                    if (c == '\0' || c > '\x7F') {
                        throw new ArgumentException(
                            string.Format("line {0} of the {1} holds U+{2:X4}, which is not an " +
                                          "ASCII character: \"{3}\"", number, listName, (int)c,
                                          line),
                            listName);
                    }
                    text.Add((byte)c);
                }
            }
            text.Add(0);
            return text.ToArray();
        }
    }
}
