#include "vantro/common/sensitive_names.hpp"

#include <array>

#include "vantro/common/ascii.hpp"

namespace vantro::common {
namespace {

// The same names the permission policy keeps from read_file: private keys by suffix, the secret vault and its
// master key, git's stored passwords.
constexpr std::array<std::string_view, 14> kSensitiveNames{
    "id_rsa*", "id_ed25519*", "id_ecdsa*",   "id_dsa*", "*.pem",    "*.p12",   "*.pfx",
    ".env",    ".env.*",      "credentials", "*.key",   ".key.enc", ".master", ".git-credentials"};
// Credential files that the policy guards in the home folder (and "_netrc", the form some tools use on
// Windows); a walk cannot tell a home folder from another, so they are hidden wherever they are.
constexpr std::array<std::string_view, 4> kHomeSecretNames{".netrc", "_netrc", ".npmrc", ".pypirc"};
constexpr std::array<std::string_view, 4> kSensitiveDirs{".ssh", ".aws", ".gnupg", ".kube"};

// Every pattern has at most one '*', at its start or its end. Case is folded as the policy folds it: on a
// case-insensitive file system ".ENV" is the file ".env", and a grep must not show what read_file refuses.
bool matches(std::string_view pattern, std::string_view name) {
  if (pattern.starts_with('*')) {
    const std::string_view end = pattern.substr(1);
    return name.size() >= end.size() && ascii_iequals(name.substr(name.size() - end.size()), end);
  }
  if (pattern.ends_with('*')) {
    const std::string_view start = pattern.substr(0, pattern.size() - 1);
    return name.size() >= start.size() && ascii_iequals(name.substr(0, start.size()), start);
  }
  return ascii_iequals(name, pattern);
}

}  // namespace

bool is_sensitive_file_name(std::string_view name) {
  for (auto pattern : kSensitiveNames) {
    if (matches(pattern, name)) return true;
  }
  for (auto secret : kHomeSecretNames) {
    if (ascii_iequals(name, secret)) return true;
  }
  return false;
}

bool is_sensitive_dir_name(std::string_view name) {
  for (auto dir : kSensitiveDirs) {
    if (ascii_iequals(name, dir)) return true;
  }
  return false;
}

}  // namespace vantro::common
