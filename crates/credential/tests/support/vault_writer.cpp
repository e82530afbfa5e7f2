// A writer of a vault in a process of its own, for the tests of several processes on one vault. Started by
// exec, not by fork alone: the test program may run threads (libsecret's) that a forked child would
// inherit in whatever state they were.
//
// `vantro_vault_writer <vault file> <key file> set <name> <value>` stores one entry.
// `vantro_vault_writer <vault file> <key file> writer <prefix>` loads the vault, writes a byte to fd 3,
// waits for a byte on fd 4 and stores "<prefix>N" = "secret-<prefix>N" for N in 0..99.
// The key is the test's, in VANTRO_TEST_VAULT_KEY. Exit status 0 when every write succeeded.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "vantro/credential/secret_vault.hpp"

namespace {

using vantro::credential::MasterKeySources;
using vantro::credential::SecretVault;

bool write_many(SecretVault& vault, const std::string& prefix) {
  char byte = 0;
  if (!vault.open() || ::write(3, "r", 1) != 1 || ::read(4, &byte, 1) != 1) return false;
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    if (!vault.set(prefix + n, "secret-" + prefix + n)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* key = std::getenv("VANTRO_TEST_VAULT_KEY");
  if (argc < 5 || key == nullptr) return 2;
  SecretVault vault(argv[1], MasterKeySources{std::string(key), nullptr, argv[2]});
  const std::string_view mode = argv[3];
  if (mode == "set" && argc == 6) return vault.set(argv[4], argv[5]) ? 0 : 1;
  if (mode == "writer" && argc == 5) return write_many(vault, argv[4]) ? 0 : 1;
  return 2;
}
