// AWS Signature Version 4 over nettle's SHA-256 and HMAC.

#include "vantro/llm/bedrock/sigv4.hpp"

#include <nettle/hmac.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "vantro/common/digest.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/hex.hpp"

namespace vantro::llm::bedrock {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

std::string_view as_text(const std::array<unsigned char, 32>& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, 32> out{};
  hmac_sha256_ctx ctx;
  hmac_sha256_set_key(&ctx, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
  hmac_sha256_update(&ctx, message.size(), reinterpret_cast<const std::uint8_t*>(message.data()));
  hmac_sha256_digest(&ctx, out.size(), out.data());
  // The keyed state signs as the key does; OpenSSL's HMAC cleared it too.
  explicit_bzero(&ctx, sizeof ctx);
  return out;
}

std::string format_amz_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds time{seconds(std::max<std::int64_t>(unix_seconds, 0))};
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

std::string encode_path_segments(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    out += percent_encode(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    out.push_back('/');
    start = slash + 1;
  }
}

SigV4Signature sigv4_signature(const SigV4Request& request, const credential::AwsCredentials& credentials) {
  const std::string_view date = request.amz_date.substr(0, 8);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, request.region, request.service);

  NameValueList headers;
  for (const auto& [name, value] : request.headers) {
    headers.emplace_back(common::ascii_lower(name), common::trim_chars(value, common::kAsciiBlanks));
  }
  if (credentials.session_token) headers.emplace_back("x-amz-security-token", *credentials.session_token);
  std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& [name, value] : headers) {
    canonical_headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += name;
  }

  SigV4Signature out;
  out.canonical_request =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, encode_path_segments(request.path), request.canonical_query,
                  canonical_headers, signed_headers, common::hex_encode(as_text(common::sha256(request.body))));
  out.string_to_sign = fmt::format("{}\n{}\n{}\n{}", kAlgorithm, request.amz_date, scope,
                                   common::hex_encode(as_text(common::sha256(out.canonical_request))));
  const auto k_date = hmac_sha256("AWS4" + credentials.secret_access_key, date);
  const auto k_region = hmac_sha256(as_text(k_date), request.region);
  const auto k_service = hmac_sha256(as_text(k_region), request.service);
  const auto k_signing = hmac_sha256(as_text(k_service), "aws4_request");
  const std::string signature = common::hex_encode(as_text(hmac_sha256(as_text(k_signing), out.string_to_sign)));
  out.authorization = fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm,
                                  credentials.access_key_id, scope, signed_headers, signature);
  return out;
}

NameValueList sigv4_sign(const SigV4Request& request, const credential::AwsCredentials& credentials) {
  NameValueList out;
  out.emplace_back("authorization", sigv4_signature(request, credentials).authorization);
  if (credentials.session_token) out.emplace_back("x-amz-security-token", *credentials.session_token);
  return out;
}

}  // namespace vantro::llm::bedrock
