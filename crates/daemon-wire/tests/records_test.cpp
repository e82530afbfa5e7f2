// The daemon's wire forms: key order, null for absent optional members, and the envelope texts a client
// parses.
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
            R"({"upload_id":"u1","object_id":null,"received":5})");
  EXPECT_EQ(codec::write_json(NoticeWire{"s", std::nullopt, "mailbox_changed"}),
            R"({"session_id":"s","turn_id":null,"change":"mailbox_changed"})");
}

TEST(DaemonWireTest, AnUploadStateReadsAbsentAndNullAlike) {
  auto absent = codec::read_json<UploadState>(R"({"received":7})");
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_FALSE(absent->upload_id);
  EXPECT_EQ(absent->received, 7u);
  auto with_null = codec::read_json<UploadState>(R"({"upload_id":null,"object_id":"sha256:ab","received":0})");
  ASSERT_TRUE(with_null) << with_null.error().message();
  EXPECT_EQ(with_null->object_id, "sha256:ab");
  EXPECT_FALSE(codec::read_json<UploadState>(R"({"upload_id":"u"})"));  // received is required
}

TEST(DaemonWireTest, EnvelopesAndEventsHaveTheirFixedForms) {
  EXPECT_EQ(event_envelope(R"({"a":1})"), R"({"kind":"event","event":{"a":1}})");
  EXPECT_EQ(subscription_lost_envelope(3), R"({"kind":"subscription_lost","skipped":3})");
  EXPECT_EQ(recovery_required_envelope("gone \"now\"", 4, std::nullopt),
            R"({"kind":"recovery_required","reason":"gone \"now\"","oldest_available":4,"latest_available":null})");
  EXPECT_EQ(sse_event("7", "{}"), "id: 7\ndata: {}\n\n");
  EXPECT_EQ(sse_event("", "{}"), "data: {}\n\n");
}

}  // namespace
}  // namespace vantro::daemon_wire
