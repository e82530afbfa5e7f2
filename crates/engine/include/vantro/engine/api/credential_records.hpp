#pragma once
// Requests and replies of the credential operations of the engine interface. A state tells whether a
// provider has a usable key and where it was found; the key itself never appears in a reply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"

namespace vantro::engine::api {

enum class CredentialSource { keyring, env, missing };
constexpr auto describe(codec::tag_t<CredentialSource>) {
  return codec::unit_enum<CredentialSource>("CredentialSource", "keyring", "env", "missing");
}

// Whether a provider has a usable credential. The value itself never appears here.
struct CredentialState {
  std::string provider_id{};
  bool present = false;
  CredentialSource source = CredentialSource::missing;
  std::optional<std::string> hint{};      // a masked hint: "…" and the key's last four characters
  std::vector<std::string> candidates{};  // reference texts, in the order they were tried
  bool operator==(const CredentialState&) const = default;
};
constexpr auto describe(codec::tag_t<CredentialState>) {
  using namespace codec;
  using R = CredentialState;
  return record<R>("CredentialState", required("provider_id", &R::provider_id), required("present", &R::present),
                   required("source", &R::source), omissible("hint", &R::hint),
                   omissible("candidates", &R::candidates));
}

struct CredentialSetReq {
  std::string provider_id{};
  std::string value{};
  bool operator==(const CredentialSetReq&) const = default;
};
constexpr auto describe(codec::tag_t<CredentialSetReq>) {
  using namespace codec;
  using R = CredentialSetReq;
  return record<R>("CredentialSetReq", required("provider_id", &R::provider_id), required("value", &R::value));
}

struct CredentialDeleteReq {
  std::string provider_id{};
  bool operator==(const CredentialDeleteReq&) const = default;
};
constexpr auto describe(codec::tag_t<CredentialDeleteReq>) {
  using namespace codec;
  using R = CredentialDeleteReq;
  return record<R>("CredentialDeleteReq", required("provider_id", &R::provider_id));
}

struct CredentialVerifyReq {
  std::string provider_id{};
  std::string model_id{};
  bool operator==(const CredentialVerifyReq&) const = default;
};
constexpr auto describe(codec::tag_t<CredentialVerifyReq>) {
  using namespace codec;
  using R = CredentialVerifyReq;
  return record<R>("CredentialVerifyReq", required("provider_id", &R::provider_id), required("model_id", &R::model_id));
}

struct CredentialVerifyResult {
  std::string provider_id{};  // normalised
  std::string model_id{};     // trimmed
  std::string reply{};        // the model's answer: its first 240 characters, trimmed
  std::uint64_t duration_ms = 0;
  bool operator==(const CredentialVerifyResult&) const = default;
};
constexpr auto describe(codec::tag_t<CredentialVerifyResult>) {
  using namespace codec;
  using R = CredentialVerifyResult;
  return record<R>("CredentialVerifyResult", required("provider_id", &R::provider_id),
                   required("model_id", &R::model_id), required("reply", &R::reply),
                   required("duration_ms", &R::duration_ms));
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::CredentialState);
VANTRO_CODEC_DECLARE(vantro::engine::api::CredentialSetReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::CredentialDeleteReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::CredentialVerifyReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::CredentialVerifyResult);
