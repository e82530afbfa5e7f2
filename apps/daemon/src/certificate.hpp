#pragma once
// The daemon's TLS identity: a self-signed certificate and its private key, generated on first start and
// kept in the daemon's folder (key 0600). Clients pin the certificate by the SHA-256 of its DER bytes.

#include <expected>
#include <filesystem>
#include <string>

namespace vantro::daemon {

struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
  std::string fingerprint;  // SHA-256 of the certificate's DER: 64 lower-case hex digits
};

// Reads cert.pem and key.pem from `folder`, or when neither exists makes a new pair (P-256, ten years,
// names localhost, 127.0.0.1 and ::1) and writes both atomically, the key with mode 0600. Fails when only
// one of the two exists, when either does not parse, or when the key does not belong to the certificate;
// a key file readable by others is made 0600 again.
[[nodiscard]] std::expected<TlsIdentity, std::string> load_or_create_identity(const std::filesystem::path& folder);

// "AB:CD:..." (upper case, colon-separated pairs), the form people compare by eye.
std::string colon_fingerprint(const std::string& hex);

}  // namespace vantro::daemon
