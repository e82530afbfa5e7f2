// The envelope texts. An event's record is already compact JSON and is put in as it is; the other two
// variants are written by the envelope's codec.
#include "vantro/daemon_wire/stream_envelope.hpp"

#include "vantro/codec/codec.hpp"

VANTRO_CODEC_DEFINE(vantro::daemon_wire::ControlEnvelope);

namespace vantro::daemon_wire {

std::string event_envelope(std::string_view record_json) {
  std::string out = R"({"kind":"event","event":)";
  out.append(record_json);
  out.push_back('}');
  return out;
}

std::string subscription_lost_envelope(std::uint64_t skipped) {
  return codec::write_json(ControlEnvelope(SubscriptionLost{skipped}));
}

std::string recovery_required_envelope(std::string_view reason, std::optional<std::uint64_t> oldest_available,
                                       std::optional<std::uint64_t> latest_available) {
  return codec::write_json(ControlEnvelope(RecoveryRequired{std::string(reason), oldest_available, latest_available}));
}

std::string sse_event(std::string_view id, std::string_view data, std::string_view type) {
  std::string out;
  out.reserve(id.size() + type.size() + data.size() + 24);
  if (!id.empty()) out.append("id: ").append(id).push_back('\n');
  if (!type.empty()) out.append("event: ").append(type).push_back('\n');
  out.append("data: ").append(data).append("\n\n");
  return out;
}

}  // namespace vantro::daemon_wire
