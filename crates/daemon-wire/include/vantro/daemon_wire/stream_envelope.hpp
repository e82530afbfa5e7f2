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
                                  nullable("oldest_available", &RecoveryRequired::oldest_available),
                                  nullable("latest_available", &RecoveryRequired::latest_available));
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

// The variants that carry no record, as the daemon writes them on either stream: the same tag and texts.
struct ControlEnvelope : std::variant<SubscriptionLost, RecoveryRequired> {
  using Base = std::variant<SubscriptionLost, RecoveryRequired>;
  using Base::Base;
};
constexpr auto describe(codec::tag_t<ControlEnvelope>) {
  using namespace codec;
  return internally_tagged<ControlEnvelope>("StreamEnvelope", "kind", variant<SubscriptionLost>("subscription_lost"),
                                            variant<RecoveryRequired>("recovery_required"));
}

// {"kind":"event","event":<record_json>}; the record is given as its compact JSON text.
std::string event_envelope(std::string_view record_json);
// {"kind":"subscription_lost","skipped":N}
std::string subscription_lost_envelope(std::uint64_t skipped);
// {"kind":"recovery_required","reason":...,"oldest_available":N|null,"latest_available":N|null}
std::string recovery_required_envelope(std::string_view reason, std::optional<std::uint64_t> oldest_available,
                                       std::optional<std::uint64_t> latest_available);

// One server-sent event: an "id:" line when `id` is not empty, an "event:" line when `type` is not empty,
// then the data (which holds no line break, being compact JSON) and the blank line that dispatches it.
std::string sse_event(std::string_view id, std::string_view data, std::string_view type = {});

// The notice stream also carries the engine's board of workspace snapshots to a client that asks for it
// with the request header "Prefer: checkpoint_status". Each of the board's records comes as an event of this type,
// whose envelope's "event" is the record; the whole board comes first, and again after anything of it may have been
// missed. A client that does not ask is sent the notices alone, as before.
inline constexpr std::string_view kCheckpointStatusEvent = "checkpoint_status";

}  // namespace vantro::daemon_wire

// Compiled in src/stream_envelope.cpp; an envelope that carries a record is compiled where that record's codec
// can be reached (the remote client).
VANTRO_CODEC_DECLARE(vantro::daemon_wire::ControlEnvelope);
