#pragma once
// Checks a minisign signature: Ed25519 over the file (legacy "Ed") or over its BLAKE2b-512 hash ("ED"),
// plus the global signature that binds the trusted comment. Both texts come as the updater carries them:
// the base64 of the public-key file (comment line and key line) and the base64 of the .minisig file.

#include <expected>
#include <string>
#include <string_view>

namespace vantro::desktop {

// Nothing when the data is what the key's owner signed; otherwise why not ("signature does not match",
// "key id mismatch", a malformed key or signature).
[[nodiscard]] std::expected<void, std::string> verify_minisign(std::string_view public_key_base64,
                                                               std::string_view signature_base64,
                                                               std::string_view data);

// Nothing when the text is a usable minisign public key; otherwise what is wrong with it.
[[nodiscard]] std::expected<void, std::string> check_minisign_public_key(std::string_view public_key_base64);

}  // namespace vantro::desktop
