// The daemon's wire forms: key order, null for absent optional members, what a client reads from a reply
// (object and array forms, and the texts of what it refuses), and the envelope texts it parses.
#include <gtest/gtest.h>

#include "vantro/codec/codec.hpp"
#include "vantro/daemon_wire/records.hpp"
#include "vantro/daemon_wire/stream_envelope.hpp"

namespace vantro::daemon_wire {
namespace {

TEST(DaemonWireTest, RecordsAreWrittenInDeclarationOrder) {
  const DaemonHealth health{
      "ok", kProtocolVersion, kMinimumClientProtocol, std::string(kSchemaId), {std::string(kEngineRpcCapability)}};
  EXPECT_EQ(codec::write_json(health),
            R"({"status":"ok","protocol_version":3,"minimum_client_protocol":3,)"
            R"("schema_id":"vantro-daemon-v3-resumable-upload","capabilities":["engine_rpc"]})");
  EXPECT_EQ(codec::write_json(UploadState{"u1", std::nullopt, 5}),
            R"({"upload_id":"u1","received":5,"object_id":null})");
  EXPECT_EQ(codec::write_json(OAuthRelayResult{"text/plain", "b", 302}),
            R"({"status":302,"content_type":"text/plain","body":"b"})");
}

// What a reply text reads as (written again), or the text it is refused with.
template <class T>
std::string outcome_of(std::string_view body) {
  auto read = codec::read_json<T>(body);
  return read ? codec::write_json(*read) : read.error().text();
}

struct FormCase {
  std::string_view body;
  std::string_view outcome;
};

template <class T>
void expect_forms(std::initializer_list<FormCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body));
    EXPECT_EQ(outcome_of<T>(c.body), c.outcome);
  }
}

TEST(DaemonWireTest, UploadStateForms) {
  const std::string_view five = R"({"upload_id":null,"received":5,"object_id":null})";
  expect_forms<UploadState>({
      {R"({"received":0})", R"({"upload_id":null,"received":0,"object_id":null})"},
      {R"({"upload_id":null,"received":5,"object_id":null})", five},
      {R"({"object_id":"sha256:ab","received":5,"extra":1})",
       R"({"upload_id":null,"received":5,"object_id":"sha256:ab"})"},
      {R"([null,5,null])", five},
      {R"(["u",5])", "invalid length 2, expected struct UploadState with 3 elements"},
      {R"([5,"u",null])", "invalid type: integer `5`, expected a string"},
      {R"({"upload_id":"u"})", "missing field `received`"},
      {R"({"received":-1})", "invalid value: integer `-1`, expected u64"},
      {R"(null)", "invalid type: null, expected struct UploadState"},
  });
}

TEST(DaemonWireTest, OAuthRelayResultForms) {
  const std::string_view page = R"({"status":302,"content_type":"text/plain","body":"b"})";
  expect_forms<OAuthRelayResult>({
      {page, page},
      {R"({"body":"b","content_type":"text/plain","status":302,"more":{}})", page},
      {R"([302,"text/plain","b"])", page},
      {R"([302,"text/plain"])", "invalid length 2, expected struct OAuthRelayResult with 3 elements"},
      {R"({"status":200,"content_type":"text/html"})", "missing field `body`"},
      {R"({"content_type":"text/html","body":"ok"})", "missing field `status`"},
      {R"({"status":70000,"content_type":"text/html","body":"ok"})", "invalid value: integer `70000`, expected u16"},
  });
}

TEST(DaemonWireTest, EnvelopesAndEventsHaveTheirFixedForms) {
  EXPECT_EQ(event_envelope(R"({"a":1})"), R"({"kind":"event","event":{"a":1}})");
  EXPECT_EQ(subscription_lost_envelope(3), R"({"kind":"subscription_lost","skipped":3})");
  EXPECT_EQ(recovery_required_envelope("gone \"now\"", 4, std::nullopt),
            R"({"kind":"recovery_required","reason":"gone \"now\"","oldest_available":4,"latest_available":null})");
  EXPECT_EQ(sse_event("7", "{}"), "id: 7\ndata: {}\n\n");
  EXPECT_EQ(sse_event("", "{}"), "data: {}\n\n");
}

TEST(DaemonWireTest, UploadedObjectForms) {
  expect_forms<UploadedObject>({
      {R"({"object_id":"x","bytes":0})", R"({"object_id":"x","bytes":0})"},
      {R"(["x",0])", R"({"object_id":"x","bytes":0})"},
      {R"(["x"])", "invalid length 1, expected struct UploadedObject with 2 elements"},
      {R"({"bytes":0})", "missing field `object_id`"},
      {R"({"object_id":"x","bytes":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"object_id":"x","bytes":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"("x")", R"(invalid type: string "x", expected struct UploadedObject)"},
  });
}

// Control envelopes read the same from either stream; only "event" depends on what it carries.
TEST(DaemonWireTest, EnvelopeForms) {
  const std::string_view lost = R"({"kind":"subscription_lost","skipped":3})";
  const std::string_view none = R"({"kind":"recovery_required","reason":"r","oldest_available":null,)"
                                R"("latest_available":null})";
  const std::string unknown =
      "unknown variant `snapshot`, expected one of `event`, `subscription_lost`, `recovery_required`";
  const std::string line_feed = std::string(lost) + "\n";
  const std::string two_values = std::string(lost) + R"({"kind":"event"})";
  expect_forms<StreamEnvelope<codec::JsonDocument>>({
      {lost, lost},
      {R"({"kind":"subscription_lost","skipped":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"subscription_lost","skipped":3.5})", "invalid type: floating point `3.5`, expected u64"},
      {R"({"kind":"subscription_lost"})", "missing field `skipped`"},
      {R"({"kind":"recovery_required","reason":"r"})", none},
      {R"({"kind":"recovery_required","reason":"r","oldest_available":null,"latest_available":5})",
       R"({"kind":"recovery_required","reason":"r","oldest_available":null,"latest_available":5})"},
      {R"(["recovery_required","r"])",
       "invalid length 1, expected struct variant StreamEnvelope::RecoveryRequired with 3 elements"},
      {R"(["recovery_required","r",null,null])", none},
      {R"({"kind":"event"})", "missing field `event`"},
      {R"({"kind":"snapshot"})", unknown},
      {R"({"kind":1,"skipped":3})", "invalid type: integer `1`, expected variant identifier"},
      {line_feed, lost},
      {two_values, "trailing characters"},
  });
  expect_forms<ControlEnvelope>({{lost, lost}, {none, none}});
}

}  // namespace
}  // namespace vantro::daemon_wire
