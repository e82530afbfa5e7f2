#pragma once
// The daemon's own records on the wire (everything that is not an engine operation's request or reply):
// what "/health" answers, the pairing claim, the resumable-upload states and the OAuth relay. Keys are
// written in declaration order; optional members are written as null and read from null or absence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"

namespace vantro::daemon_wire {

// What a client of protocol 3 checks in the health reply.
inline constexpr std::uint16_t kProtocolVersion = 3;
inline constexpr std::uint16_t kMinimumClientProtocol = 3;
inline constexpr std::string_view kSchemaId = "vantro-daemon-v3-resumable-upload";
inline constexpr std::string_view kEngineRpcCapability = "engine_rpc";

struct DaemonHealth {
  std::string status;
  std::uint16_t protocol_version = 0;
  std::uint16_t minimum_client_protocol = 0;
  std::string schema_id;
  std::vector<std::string> capabilities;
};
constexpr auto describe(codec::tag_t<DaemonHealth>) {
  using namespace codec;
  return record<DaemonHealth>("DaemonHealth", required("status", &DaemonHealth::status),
                              required("protocol_version", &DaemonHealth::protocol_version),
                              required("minimum_client_protocol", &DaemonHealth::minimum_client_protocol),
                              required("schema_id", &DaemonHealth::schema_id),
                              required("capabilities", &DaemonHealth::capabilities));
}

// POST /pairings/claim.
struct PairingClaimReq {
  std::string secret;
  std::string device_name;
};
constexpr auto describe(codec::tag_t<PairingClaimReq>) {
  using namespace codec;
  return record<PairingClaimReq>("PairingClaimReq", required("secret", &PairingClaimReq::secret),
                                 required("device_name", &PairingClaimReq::device_name));
}

struct PairingClaim {
  std::string token;
};
constexpr auto describe(codec::tag_t<PairingClaim>) {
  using namespace codec;
  return record<PairingClaim>("PairingClaim", required("token", &PairingClaim::token));
}

// POST /api/uploads: the content's size and SHA-256 (64 lower-case hex digits).
struct UploadCreateReq {
  std::uint64_t bytes = 0;
  std::string sha256;
};
constexpr auto describe(codec::tag_t<UploadCreateReq>) {
  using namespace codec;
  return record<UploadCreateReq>("UploadCreateReq", required("bytes", &UploadCreateReq::bytes),
                                 required("sha256", &UploadCreateReq::sha256));
}

// `received` counts from the start of the content; `object_id` is set when the daemon already holds it whole.
// On the wire `received` stands between the two texts.
struct UploadState {
  std::optional<std::string> upload_id;
  std::optional<std::string> object_id;
  std::uint64_t received = 0;
};
constexpr auto describe(codec::tag_t<UploadState>) {
  using namespace codec;
  return record<UploadState>("UploadState", nullable("upload_id", &UploadState::upload_id),
                             required("received", &UploadState::received),
                             nullable("object_id", &UploadState::object_id));
}

struct UploadedObject {
  std::string object_id;
  std::uint64_t bytes = 0;
};
constexpr auto describe(codec::tag_t<UploadedObject>) {
  using namespace codec;
  return record<UploadedObject>("UploadedObject", required("object_id", &UploadedObject::object_id),
                                required("bytes", &UploadedObject::bytes));
}

// POST /api/extensions/mcp/oauth/relay: the browser's request target, as received, for a flow.
struct OAuthRelayReq {
  std::string flow_id;
  std::string target;
};
constexpr auto describe(codec::tag_t<OAuthRelayReq>) {
  using namespace codec;
  return record<OAuthRelayReq>("OAuthRelayReq", required("flow_id", &OAuthRelayReq::flow_id),
                               required("target", &OAuthRelayReq::target));
}

// The page the client's loopback listener shows the browser; on the wire the status comes first.
struct OAuthRelayResult {
  std::string content_type;
  std::string body;
  std::uint16_t status = 0;
};
constexpr auto describe(codec::tag_t<OAuthRelayResult>) {
  using namespace codec;
  return record<OAuthRelayResult>("OAuthRelayResult", required("status", &OAuthRelayResult::status),
                                  required("content_type", &OAuthRelayResult::content_type),
                                  required("body", &OAuthRelayResult::body));
}

// One paired device as GET /api/devices lists it (the token itself is never shown again).
struct DeviceView {
  std::string device_id;
  std::string device_name;
  std::string paired_at;  // RFC 3339, UTC
};
constexpr auto describe(codec::tag_t<DeviceView>) {
  using namespace codec;
  return record<DeviceView>("DeviceView", required("device_id", &DeviceView::device_id),
                            required("device_name", &DeviceView::device_name),
                            required("paired_at", &DeviceView::paired_at));
}

}  // namespace vantro::daemon_wire

VANTRO_CODEC_DECLARE(vantro::daemon_wire::DaemonHealth);
VANTRO_CODEC_DECLARE(vantro::daemon_wire::PairingClaimReq);
VANTRO_CODEC_DECLARE(vantro::daemon_wire::PairingClaim);
VANTRO_CODEC_DECLARE(vantro::daemon_wire::UploadCreateReq);
VANTRO_CODEC_DECLARE(vantro::daemon_wire::UploadState);
VANTRO_CODEC_DECLARE(vantro::daemon_wire::UploadedObject);
VANTRO_CODEC_DECLARE(vantro::daemon_wire::OAuthRelayReq);
VANTRO_CODEC_DECLARE(vantro::daemon_wire::OAuthRelayResult);
VANTRO_CODEC_DECLARE(vantro::daemon_wire::DeviceView);
