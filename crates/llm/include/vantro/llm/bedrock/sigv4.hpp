#pragma once
// AWS Signature Version 4 for header-signed requests ("AWS4-HMAC-SHA256"), with its companions:
// HMAC-SHA256 and SHA-256 (nettle), lower-case hex and the request time stamp. Pure functions;
// nothing here fails.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vantro/credential/credential_store.hpp"
#include "vantro/llm/http.hpp"

namespace vantro::llm::bedrock {

struct SigV4Request {
  std::string_view method;
  // The path as it goes on the wire; the signer encodes each segment once more (every byte but
  // letters, digits and "-._~", the "%" of an earlier encoding included), as the scheme prescribes
  // for services other than S3.
  std::string_view path;
  std::string_view canonical_query;  // used as given
  NameValueList headers;             // signed: names lower-cased, values trimmed
  std::string_view body;
  std::string_view region;
  std::string_view service;
  std::string_view amz_date;  // YYYYMMDDTHHMMSSZ; its first eight characters date the scope
};

// The intermediate texts of one signature, for checking against published vectors.
struct SigV4Signature {
  std::string canonical_request;
  std::string string_to_sign;
  std::string authorization;
};

SigV4Signature sigv4_signature(const SigV4Request& request, const credential::AwsCredentials& credentials);

// The headers to add: ("authorization", value), then ("x-amz-security-token", token) when the
// credentials carry a session token (which is then among the signed headers).
NameValueList sigv4_sign(const SigV4Request& request, const credential::AwsCredentials& credentials);

// Each "/"-separated segment percent-encoded (everything but A-Z, a-z, 0-9 and "-._~").
std::string encode_path_segments(std::string_view path);

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view message);

// Seconds since 1970 (UTC) as YYYYMMDDTHHMMSSZ; a time before 1970 counts as 0.
std::string format_amz_date(std::int64_t unix_seconds);

}  // namespace vantro::llm::bedrock
