// The simulator host's `compress` command: reads one address per line and
// writes the list as the address-list update would file it, one canonical
// text per line.
#ifndef OSTRA_TOOLS_OSTRASIM_COMPRESS_H_
#define OSTRA_TOOLS_OSTRASIM_COMPRESS_H_

namespace ostra::sim {

// `path` "-" reads standard input. The result goes to standard output, each
// distinct canonical text once, IPv4 before IPv6, each by address and then
// prefix length. Messages, and the library's notice for each IPv6 address it
// reads (a line "[stdout] TEXT" each), go to standard error. 0, or 1 when the input cannot be read or the
// output cannot be written.
int runCompress(const char* path);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_COMPRESS_H_
