#pragma once
// Names of files and folders that hold secrets (keys, certificates, .env files, cloud credentials). The
// search tools never read or list below them; the permission policy judges paths by the same list.

#include <string_view>

namespace vantro::common {

// id_rsa*, id_ed25519*, id_ecdsa*, id_dsa*, *.pem, *.p12, *.pfx, .env, .env.*, credentials, *.key, .key.enc,
// .master and .git-credentials, and the home folder's .netrc (_netrc), .npmrc and .pypirc; ASCII case folded.
bool is_sensitive_file_name(std::string_view name);

// .ssh, .aws, .gnupg, .kube: folders of keys and cloud credentials; ASCII case folded.
bool is_sensitive_dir_name(std::string_view name);

}  // namespace vantro::common
