#pragma once
// The data of every server-sent event on the daemon's session and notice streams: an envelope tagged by
// "kind". "event" carries one engine record (a stream event on a session stream, a state notice on the
// notice stream); "subscription_lost" says how many events could not be delivered; "recovery_required"
// says that the stream cannot resume where the client asked and that it must reload what it shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"

namespace vantro::daemon_wire {

// The names of a notice's change, in the order of the engine's StateNoticeKind: the one table the daemon
// writes, the client reads and the page is sent.
inline constexpr std::string_view kNoticeChanges[] = {
    "turn_state_changed", "interaction_pending", "interaction_resolved", "session_meta_changed", "mailbox_changed"};

// A state notice on the notice stream; `turn_id` is null when the notice names no turn. `change` is one of
// kNoticeChanges.
struct NoticeWire {
  std::string session_id;
  std::optional<std::string> turn_id;
  std::string change;
};
constexpr auto describe(codec::tag_t<NoticeWire>) {
  using namespace codec;
  return record<NoticeWire>("NoticeWire", required("session_id", &NoticeWire::session_id),
                            optional("turn_id", &NoticeWire::turn_id), required("change", &NoticeWire::change));
}

// The envelope's variants. Only "event" depends on the stream: `E` is the record it carries.
template <class E>
struct EnvelopeEvent {
  E event{};
};
template <class E>
constexpr auto describe(codec::tag_t<EnvelopeEvent<E>>) {
  return codec::record<EnvelopeEvent<E>>("Event", codec::required("event", &EnvelopeEvent<E>::event));
}

struct SubscriptionLost {
  std::uint64_t skipped = 0;
};
constexpr auto describe(codec::tag_t<SubscriptionLost>) {
  return codec::record<SubscriptionLost>("SubscriptionLost", codec::required("skipped", &SubscriptionLost::skipped));
}

// The positions are none where the daemon gives none; the array form still needs their elements.
struct RecoveryRequired {
  std::string reason;
  std::optional<std::uint64_t> oldest_available;
  std::optional<std::uint64_t> latest_available;
};
constexpr auto describe(codec::tag_t<RecoveryRequired>) {
  using namespace codec;
  return record<RecoveryRequired>("RecoveryRequired", required("reason", &RecoveryRequired::reason),
                                  optional("oldest_available", &RecoveryRequired::oldest_available),
                                  optional("latest_available", &RecoveryRequired::latest_available));
}

// Read from an event's data text: the tag must be a string there (no variant index), as the text reader
// reads every tag.
template <class E>
struct StreamEnvelope : std::variant<EnvelopeEvent<E>, SubscriptionLost, RecoveryRequired> {
  using Event = EnvelopeEvent<E>;
  using Base = std::variant<EnvelopeEvent<E>, SubscriptionLost, RecoveryRequired>;
  using Base::Base;
};
template <class E>
constexpr auto describe(codec::tag_t<StreamEnvelope<E>>) {
  using namespace codec;
  return internally_tagged<StreamEnvelope<E>>("StreamEnvelope", "kind", variant<EnvelopeEvent<E>>("event"),
                                              variant<SubscriptionLost>("subscription_lost"),
                                              variant<RecoveryRequired>("recovery_required"));
}

// The notice stream's envelope.
using NoticeEnvelope = StreamEnvelope<NoticeWire>;

// {"kind":"event","event":<record_json>}; the record is given as its compact JSON text.
std::string event_envelope(std::string_view record_json);
// {"kind":"subscription_lost","skipped":N}
std::string subscription_lost_envelope(std::uint64_t skipped);
// {"kind":"recovery_required","reason":...,"oldest_available":N|null,"latest_available":N|null}
std::string recovery_required_envelope(std::string_view reason, std::optional<std::uint64_t> oldest_available,
                                       std::optional<std::uint64_t> latest_available);

// One server-sent event: an "id:" line when `id` is not empty, then the data (which holds no line break,
// being compact JSON) and the blank line that dispatches it.
std::string sse_event(std::string_view id, std::string_view data);

}  // namespace vantro::daemon_wire

// Its codec is compiled once, in src/record_codecs.cpp, for the daemon and the remote client.
VANTRO_CODEC_DECLARE(vantro::daemon_wire::NoticeWire);
// Compiled in src/stream_envelope.cpp; a session stream's envelope is compiled where the stream event's
// codec can be reached.
VANTRO_CODEC_DECLARE(vantro::daemon_wire::NoticeEnvelope);
