#pragma once
// libgit2 1.5 parses the system's CA bundle inside git_libgit2_init, which every new process that opens a
// repository pays for (about 8 ms), though nothing here asks libgit2 for a remote. The executables export
// three mbedTLS calls that libgit2 then binds to (libgit2_tls.cpp): while libgit2 initialises, the bundle's
// parse is put off, and before libgit2 sets up its first TLS session the bundle is parsed into the same
// chain, so a remote is verified against the very certificates it would have been. A chain that libgit2
// frees before that (certificate locations set by the program, or a shutdown) is not filled behind it.

namespace vantro::common::detail {

// Runs libgit2's own initialisation with the CA bundle's parse put off; returns what it returned.
int init_libgit2_deferring_ca(int (*init)());

// Whether a CA bundle's parse is still put off, and how many certificates the one put off gave once
// parsed (for tests).
bool libgit2_ca_pending();
int libgit2_ca_loaded();

}  // namespace vantro::common::detail
