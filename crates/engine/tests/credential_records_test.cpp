// The JSON forms of the credential records: a missing key written with its consulted references only,
// a verify request that must name its model, and no reply that can carry the key itself.
#include <gtest/gtest.h>

#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/credential_records.hpp"
#include "vantro/testing/wire_cases.hpp"

namespace vantro::engine::api {
namespace {

using vantro::testing::expect_round_trip;
using vantro::testing::reply_refusal;

TEST(CredentialRecords, WrittenFormsReadBackEqual) {
  expect_round_trip(CredentialState{.provider_id = "p"}, R"({"provider_id":"p","present":false,"source":"missing"})");
  expect_round_trip(
      CredentialState{.provider_id = "p", .candidates = {"keyring:p", "env:P_API_KEY"}},
      R"({"provider_id":"p","present":false,"source":"missing","candidates":["keyring:p","env:P_API_KEY"]})");
  expect_round_trip(CredentialState{.provider_id = "p",
                                    .present = true,
                                    .source = CredentialSource::env,
                                    .hint = "…wxyz",
                                    .candidates = {"env:P"}},
                    R"({"provider_id":"p","present":true,"source":"env","hint":"…wxyz","candidates":["env:P"]})");
  expect_round_trip(CredentialSetReq{.provider_id = "p", .value = "sk-1"}, R"({"provider_id":"p","value":"sk-1"})");
  expect_round_trip(CredentialDeleteReq{.provider_id = "p"}, R"({"provider_id":"p"})");
  expect_round_trip(CredentialVerifyReq{.provider_id = "p", .model_id = "m"}, R"({"provider_id":"p","model_id":"m"})");
  expect_round_trip(CredentialVerifyResult{.provider_id = "p", .model_id = "m", .reply = "ok", .duration_ms = 12},
                    R"({"provider_id":"p","model_id":"m","reply":"ok","duration_ms":12})");
}

TEST(CredentialRecords, ReadersRefuseWhatThePartsRefuse) {
  EXPECT_EQ(reply_refusal<CredentialState>(R"({"provider_id":"p","present":true})"), "missing field `source`");
  EXPECT_EQ(reply_refusal<CredentialState>(R"({"provider_id":"p","present":true,"source":"vault"})"),
            "unknown variant `vault`, expected one of `keyring`, `env`, `missing`");
  EXPECT_EQ(reply_refusal<CredentialVerifyReq>(R"({"provider_id":"p"})"), "missing field `model_id`");
  EXPECT_EQ(reply_refusal<CredentialVerifyReq>(R"({"provider_id":"p","model_id":null})"),
            "invalid type: null, expected a string");
  EXPECT_EQ(reply_refusal<CredentialSetReq>(R"({"provider_id":"p"})"), "missing field `value`");
}

}  // namespace
}  // namespace vantro::engine::api
