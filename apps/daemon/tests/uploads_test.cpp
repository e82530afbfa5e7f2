// Resumable uploads into the engine's object store: chunks at offsets, a chunk cut off mid-body and sent
// again from what the daemon reports, content the store holds already, and the refusals.
#include <barrier>
#include <thread>

#include "daemon_fixture.hpp"
#include "src/uploads.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::daemon::test {
namespace {

using vantro::testing::must;

daemon_wire::UploadState state_of(const HttpResult& reply) {
  auto state = codec::read_json<daemon_wire::UploadState>(reply.body);
  EXPECT_TRUE(state) << reply.status << ' ' << reply.body << ' ' << reply.error;
  return state ? *state : daemon_wire::UploadState{};
}

TEST_F(DaemonTest, AnUploadCutOffMidChunkResumesWhereTheDaemonStopped) {
  ASSERT_TRUE(daemon);
  token = pair();
  std::string content(300'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const std::string digest = common::sha256_hex(content);
  const std::string create = codec::write_json(daemon_wire::UploadCreateReq{content.size(), digest});

  const auto opened = state_of(client->post("/api/uploads", create, token));
  ASSERT_TRUE(opened.upload_id);
  EXPECT_EQ(opened.received, 0u);
  const std::string path = "/api/uploads/" + *opened.upload_id;
  auto put = [&](std::uint64_t offset, std::string bytes) {
    return client->send(Request{
        .method = "PUT", .path = path + "?offset=" + std::to_string(offset), .body = std::move(bytes), .token = token});
  };
  EXPECT_EQ(state_of(put(0, content.substr(0, 100'000))).received, 100'000u);

  // The second chunk breaks off after part of its body: nothing of it counts.
  int pieces = 0;
  const auto cut = client->send(Request{.method = "PUT",
                                        .path = path + "?offset=100000",
                                        .token = token,
                                        .pieces = [&]() -> std::optional<std::string> {
                                          if (pieces++ > 0) return std::nullopt;
                                          return content.substr(100'000, 50'000);
                                        },
                                        .declared_length = 100'000});
  EXPECT_NE(cut.code, CURLE_OK);
  const auto resumed = state_of(client->get(path, token));
  EXPECT_EQ(resumed.received, 100'000u);

  // An offset past what the daemon holds is a conflict naming what it holds; a resend of held bytes is not.
  const auto ahead = put(200'000, content.substr(200'000));
  EXPECT_EQ(ahead.status, 409);
  EXPECT_NE(ahead.body.find("\"received\":100000"), std::string::npos) << ahead.body;
  EXPECT_EQ(state_of(put(50'000, content.substr(50'000, 150'000))).received, 200'000u);
  EXPECT_EQ(state_of(put(200'000, content.substr(200'000))).received, content.size());

  const auto completed = client->post(path + "/completion", "", token);
  ASSERT_EQ(completed.status, 200) << completed.body;
  auto object = codec::read_json<daemon_wire::UploadedObject>(completed.body);
  ASSERT_TRUE(object) << completed.body;
  EXPECT_EQ(object->object_id, "sha256:" + digest);
  EXPECT_EQ(object->bytes, content.size());
  auto id = objects::ObjectId::from_str(object->object_id);
  ASSERT_TRUE(id);
  auto stored = assembly->objects->read(*id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, content);
  EXPECT_EQ(client->get(path, token).status, 404);

  // The same content again: the store has it, no session is opened.
  const auto again = state_of(client->post("/api/uploads", create, token));
  EXPECT_FALSE(again.upload_id);
  EXPECT_EQ(again.object_id, object->object_id);
}

TEST_F(DaemonTest, UploadsRefuseWrongDigestsSizesAndOffsets) {
  ASSERT_TRUE(daemon);
  token = pair();
  const std::string content = "twelve bytes";
  const auto bad_digest =
      client->post("/api/uploads", codec::write_json(daemon_wire::UploadCreateReq{content.size(), "ABC"}), token);
  EXPECT_EQ(bad_digest.status, 400);

  // Declared with another content's digest: completion finds the mismatch and ends the session.
  const auto opened = state_of(client->post(
      "/api/uploads", codec::write_json(daemon_wire::UploadCreateReq{content.size(), common::sha256_hex("other")}),
      token));
  ASSERT_TRUE(opened.upload_id);
  const std::string path = "/api/uploads/" + *opened.upload_id;
  const auto past_end =
      client->send(Request{.method = "PUT", .path = path + "?offset=0", .body = content + "!", .token = token});
  EXPECT_EQ(past_end.status, 400);
  const auto no_offset = client->send(Request{.method = "PUT", .path = path, .body = content, .token = token});
  EXPECT_EQ(no_offset.status, 400);
  const auto early = client->post(path + "/completion", "", token);
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(
      state_of(client->send(Request{.method = "PUT", .path = path + "?offset=0", .body = content, .token = token}))
          .received,
      content.size());
  const auto mismatch = client->post(path + "/completion", "", token);
  EXPECT_EQ(mismatch.status, 409);
  EXPECT_NE(mismatch.body.find("upload_digest_mismatch"), std::string::npos);
  EXPECT_EQ(client->get(path, token).status, 404);
  EXPECT_EQ(client->send(Request{.method = "DELETE", .path = path, .token = token}).status, 404);
}

TEST_F(DaemonTest, AnUploadSessionOutlivesARestartOfTheDaemon) {
  ASSERT_TRUE(daemon);
  token = pair();
  const std::string content(70'000, 'r');
  const std::string digest = common::sha256_hex(content);
  const auto opened = state_of(
      client->post("/api/uploads", codec::write_json(daemon_wire::UploadCreateReq{content.size(), digest}), token));
  ASSERT_TRUE(opened.upload_id);
  const std::string path = "/api/uploads/" + *opened.upload_id;
  auto put = [&](std::uint64_t offset, std::string bytes) {
    return client->send(Request{
        .method = "PUT", .path = path + "?offset=" + std::to_string(offset), .body = std::move(bytes), .token = token});
  };
  EXPECT_EQ(state_of(put(0, content.substr(0, 30'000))).received, 30'000u);

  // A restart finds the session in its folder, beside what an interrupted earlier run left lying about.
  const auto folder = server_options().folder / "uploads";
  std::ofstream(folder / "0123456789abcdef0123456789abcdef.part") << "no description";
  std::ofstream(folder / "fedcba9876543210fedcba9876543210.json") << "{not json";
  restart(server_options());
  ASSERT_TRUE(daemon);
  EXPECT_FALSE(std::filesystem::exists(folder / "0123456789abcdef0123456789abcdef.part"));
  EXPECT_FALSE(std::filesystem::exists(folder / "fedcba9876543210fedcba9876543210.json"));

  // The same offsets rules as before the restart: what is held is reported, a gap is a conflict.
  EXPECT_EQ(state_of(client->get(path, token)).received, 30'000u);
  EXPECT_EQ(put(40'000, content.substr(40'000)).status, 409);
  EXPECT_EQ(state_of(put(20'000, content.substr(20'000))).received, content.size());
  const auto completed = client->post(path + "/completion", "", token);
  ASSERT_EQ(completed.status, 200) << completed.body;
  EXPECT_EQ(must(assembly->objects->read(must(objects::ObjectId::from_str("sha256:" + digest)))), content);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Whoever loses a race for one session (a second completion, a deletion) is told the upload is unknown, as
// it would be a moment later, not that the daemon failed.
TEST_F(DaemonTest, RacingCompletionsAndDeletionsOfOneUploadLoseWithNotFound) {
  ASSERT_TRUE(assembly);
  UploadStore store(home / "race-uploads", assembly->objects, UploadLimits{.max_bytes = 64ull << 20});
  const std::string device = "d1";
  std::string content(4 << 20, 'x');
  for (int round = 0; round < 12; ++round) {
    content[0] = static_cast<char>('a' + round);
    const auto opened = must(store.create(device, {content.size(), common::sha256_hex(content)}));
    ASSERT_TRUE(opened.upload_id);
    const std::string id = *opened.upload_id;
    VANTRO_ASSERT_OK(store.write(device, id, 0, content));
    std::barrier start(2);
    std::string outcome[2];
    auto racer = [&](int which) {
      start.arrive_and_wait();
      if (which == 1 && round % 2 == 1) {
        outcome[which] = store.remove(device, id) ? "ok" : "upload_not_found";
        return;
      }
      auto done = store.complete(device, id);
      outcome[which] = done ? "ok" : done.error().code;
    };
    std::thread other(racer, 1);
    racer(0);
    other.join();
    std::sort(std::begin(outcome), std::end(outcome));
    EXPECT_EQ(outcome[0], "ok") << "round " << round;
    EXPECT_EQ(outcome[1], "upload_not_found") << "round " << round << ": " << outcome[0] << ", " << outcome[1];
  }
}

// A device's uploads are its own and bounded: another device cannot see them, one device holds only so many
// sessions and bytes, and a session left alone past its lifetime is gone, said as such.
TEST_F(DaemonTest, UploadSessionsBelongToTheirDeviceAreBoundedAndExpire) {
  ASSERT_TRUE(daemon);
  auto options = server_options();
  options.max_uploads_per_device = 2;
  options.max_upload_bytes_per_device = 1000;
  restart(options);
  ASSERT_TRUE(daemon);
  token = pair("owner");
  const std::string other = pair("other");
  const auto create = [&](std::uint64_t bytes, char fill, const std::string& as) {
    const std::string digest = common::sha256_hex(std::string(bytes, fill));
    return client->post("/api/uploads", codec::write_json(daemon_wire::UploadCreateReq{bytes, digest}), as);
  };
  const auto first = state_of(create(400, 'a', token));
  ASSERT_TRUE(first.upload_id);
  const std::string path = "/api/uploads/" + *first.upload_id;
  EXPECT_EQ(client->get(path, other).status, 404);
  EXPECT_EQ(client->send(Request{.method = "PUT", .path = path + "?offset=0", .body = "a", .token = other}).status,
            404);
  EXPECT_EQ(client->send(Request{.method = "DELETE", .path = path, .token = other}).status, 404);
  EXPECT_EQ(client->get(path, token).status, 200);

  const auto too_many_bytes = create(700, 'b', token);
  EXPECT_EQ(too_many_bytes.status, 409);
  EXPECT_NE(too_many_bytes.body.find("upload_budget_exceeded"), std::string::npos) << too_many_bytes.body;
  EXPECT_TRUE(state_of(create(500, 'c', token)).upload_id);
  const auto too_many = create(10, 'd', token);
  EXPECT_EQ(too_many.status, 409);
  EXPECT_NE(too_many.body.find("upload_sessions_exceeded"), std::string::npos) << too_many.body;
  // The other device has its own budget.
  EXPECT_TRUE(state_of(create(700, 'e', other)).upload_id);

  // With no lifetime left, every session has run out: said once, then unknown; and it frees its budget.
  options.upload_lifetime = std::chrono::seconds(0);
  restart(options);
  ASSERT_TRUE(daemon);
  EXPECT_EQ(client->get(path, token).status, 404);
  const auto fresh = client->post("/api/uploads",
                                  codec::write_json(daemon_wire::UploadCreateReq{3, common::sha256_hex("xyz")}), token);
  const auto opened = state_of(fresh);
  ASSERT_TRUE(opened.upload_id);
  const auto late = client->get("/api/uploads/" + *opened.upload_id, token);
  EXPECT_EQ(late.status, 404);
  EXPECT_NE(late.body.find("upload_expired"), std::string::npos) << late.body;
  EXPECT_EQ(client->get("/api/uploads/" + *opened.upload_id, token).status, 404);
}

// A session whose last chunk seems to come from a year ahead (the clock went back since) has run out at
// the next start, rather than holding its device's budget for that year.
TEST_F(DaemonTest, AnUploadFromBeforeTheClockWentBackHasRunOut) {
  ASSERT_TRUE(daemon);
  token = pair();
  const auto opened = state_of(client->post(
      "/api/uploads", codec::write_json(daemon_wire::UploadCreateReq{3, common::sha256_hex("abc")}), token));
  ASSERT_TRUE(opened.upload_id);
  const auto part = server_options().folder / "uploads" / (*opened.upload_id + ".part");
  ASSERT_TRUE(std::filesystem::exists(part));
  std::filesystem::last_write_time(part, std::filesystem::file_time_type::clock::now() + std::chrono::hours(24 * 365));
  restart(server_options());
  ASSERT_TRUE(daemon);
  EXPECT_EQ(client->get("/api/uploads/" + *opened.upload_id, token).status, 404);
  EXPECT_FALSE(std::filesystem::exists(part));
}

}  // namespace
}  // namespace vantro::daemon::test
