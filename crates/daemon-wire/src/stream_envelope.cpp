// The envelope texts, written directly: the carried record is already compact JSON.
#include "vantro/daemon_wire/stream_envelope.hpp"

#include "vantro/codec/codec.hpp"

namespace vantro::daemon_wire {
namespace {

void append_optional(std::string& out, std::optional<std::uint64_t> value) {
  out.append(value ? std::to_string(*value) : std::string("null"));
}

}  // namespace

std::string event_envelope(std::string_view record_json) {
  std::string out = R"({"kind":"event","event":)";
  out.append(record_json);
  out.push_back('}');
  return out;
}

std::string subscription_lost_envelope(std::uint64_t skipped) {
  return R"({"kind":"subscription_lost","skipped":)" + std::to_string(skipped) + "}";
}

std::string recovery_required_envelope(std::string_view reason, std::optional<std::uint64_t> oldest_available,
                                       std::optional<std::uint64_t> latest_available) {
  std::string out = R"({"kind":"recovery_required","reason":)";
  codec::write_json(out, std::string(reason));
  out.append(",\"oldest_available\":");
  append_optional(out, oldest_available);
  out.append(",\"latest_available\":");
  append_optional(out, latest_available);
  out.push_back('}');
  return out;
}

std::string sse_event(std::string_view id, std::string_view data) {
  std::string out;
  out.reserve(id.size() + data.size() + 16);
  if (!id.empty()) out.append("id: ").append(id).push_back('\n');
  out.append("data: ").append(data).append("\n\n");
  return out;
}

}  // namespace vantro::daemon_wire
