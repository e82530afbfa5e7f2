#include "vantro/common/sensitive_names.hpp"

#include <array>

namespace vantro::common {
namespace {

// The same names the permission policy keeps from read_file: private keys by suffix, the secret vault and its
// master key, git's stored passwords.
constexpr std::array<std::string_view, 14> kSensitiveNames{
    "id_rsa*", "id_ed25519*", "id_ecdsa*",   "id_dsa*", "*.pem",    "*.p12",   "*.pfx",
    ".env",    ".env.*",      "credentials", "*.key",   ".key.enc", ".master", ".git-credentials"};
// Credential files that the policy guards in the home folder; a walk cannot tell a home folder from
// another, so they are hidden wherever they are.
constexpr std::array<std::string_view, 3> kHomeSecretNames{".netrc", ".npmrc", ".pypirc"};
constexpr std::array<std::string_view, 4> kSensitiveDirs{".ssh", ".aws", ".gnupg", ".kube"};

// Every pattern has at most one '*', at its start or its end.
bool matches(std::string_view pattern, std::string_view name) {
  if (pattern.starts_with('*')) return name.ends_with(pattern.substr(1));
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

}  // namespace

bool is_sensitive_file_name(std::string_view name) {
  for (auto pattern : kSensitiveNames) {
    if (matches(pattern, name)) return true;
  }
  for (auto secret : kHomeSecretNames) {
    if (name == secret) return true;
  }
  return false;
}

bool is_sensitive_dir_name(std::string_view name) {
  for (auto dir : kSensitiveDirs) {
    if (name == dir) return true;
  }
  return false;
}

}  // namespace vantro::common
