// minisign signatures through libsodium.
#include "minisign.hpp"

#include <sodium.h>

#include <array>
#include <optional>
#include <vector>

#include "vantro/common/base64.hpp"

namespace vantro::desktop {
namespace {

constexpr std::size_t kKeyIdBytes = 8;

struct PublicKey {
  std::string key_id;
  std::string key;  // 32 bytes
};

struct Signature {
  bool prehashed = false;
  std::string key_id;
  std::string signature;  // 64 bytes, over the file or its hash
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes, over signature + trusted comment
};

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::expected<std::string, std::string> unbase64(std::string_view text, std::string_view what) {
  auto bytes = common::base64_decode(text);
  if (!bytes) return std::unexpected(std::string(what) + " is not valid base64");
  return *bytes;
}

std::expected<PublicKey, std::string> read_public_key(std::string_view base64) {
  auto file = unbase64(base64, "public key");
  if (!file) return std::unexpected(file.error());
  const auto rows = lines(*file);
  if (rows.size() < 2 || !rows[0].starts_with("untrusted comment:")) {
    return std::unexpected(std::string("public key is not a minisign public key"));
  }
  auto raw = unbase64(rows[1], "public key line");
  if (!raw) return std::unexpected(raw.error());
  if (raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0) {
    return std::unexpected(std::string("public key is not an Ed25519 minisign key"));
  }
  return PublicKey{raw->substr(2, kKeyIdBytes), raw->substr(2 + kKeyIdBytes)};
}

std::expected<Signature, std::string> read_signature(std::string_view base64) {
  auto file = unbase64(base64, "signature");
  if (!file) return std::unexpected(file.error());
  const auto rows = lines(*file);
  if (rows.size() < 4 || !rows[0].starts_with("untrusted comment:") || !rows[2].starts_with("trusted comment: ")) {
    return std::unexpected(std::string("signature is not a minisign signature"));
  }
  auto raw = unbase64(rows[1], "signature line");
  if (!raw) return std::unexpected(raw.error());
  if (raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return std::unexpected(std::string("signature is malformed"));
  Signature out;
  const auto algorithm = raw->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected("unsupported signature algorithm " + algorithm);
  out.prehashed = algorithm == "ED";
  out.key_id = raw->substr(2, kKeyIdBytes);
  out.signature = raw->substr(2 + kKeyIdBytes);
  out.trusted_comment = std::string(rows[2].substr(std::string_view("trusted comment: ").size()));
  auto global = unbase64(rows[3], "global signature");
  if (!global) return std::unexpected(global.error());
  if (global->size() != crypto_sign_BYTES) return std::unexpected(std::string("global signature is malformed"));
  out.global_signature = std::move(*global);
  return out;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

bool ed25519_ok(std::string_view signature, std::string_view message, std::string_view key) {
  return crypto_sign_verify_detached(bytes(signature), bytes(message), message.size(), bytes(key)) == 0;
}

}  // namespace

std::expected<void, std::string> check_minisign_public_key(std::string_view public_key_base64) {
  auto key = read_public_key(public_key_base64);
  if (!key) return std::unexpected(key.error());
  return {};
}

std::expected<void, std::string> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                                 std::string_view data) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not start"));
  auto key = read_public_key(public_key_base64);
  if (!key) return std::unexpected(key.error());
  auto sig = read_signature(signature_base64);
  if (!sig) return std::unexpected(sig.error());
  if (sig->key_id != key->key_id) return std::unexpected(std::string("signature key id does not match the public key"));
  std::string_view message = data;
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  if (sig->prehashed) {
    crypto_generichash(hash.data(), hash.size(), bytes(data), data.size(), nullptr, 0);
    message = std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size());
  }
  if (!ed25519_ok(sig->signature, message, key->key)) return std::unexpected(std::string("signature does not match"));
  if (!ed25519_ok(sig->global_signature, sig->signature + sig->trusted_comment, key->key)) {
    return std::unexpected(std::string("trusted comment signature does not match"));
  }
  return {};
}

}  // namespace vantro::desktop
