// The checkpoint board on the notice stream, with the stream's connection worker driven by the test and its
// forwarder let through one look at a time: a client that missed some of the board's statuses, because the
// stream fell behind the hub or its queue to the connection overflowed, gets the whole board again.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <limits>
#include <mutex>

#include "src/event_streams.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/daemon_wire/stream_envelope.hpp"
#include "vantro/engine/hub.hpp"

namespace vantro::daemon::test {
namespace {

namespace s = checkpoint::snapshot_status;

// Holds the stream's forwarder before each look at its feeds until the test lets it through.
struct Turnstile {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t allowed = 0;
  std::uint64_t arrived = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait(lock, [&] { return allowed >= arrived; });
  }
  // One look, once the forwarder waits for it; back when it waits for the next.
  void step() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return arrived > allowed; });
    ++allowed;
    changed.notify_all();
    changed.wait(lock, [&] { return arrived > allowed; });
  }
  void open() {
    {
      std::lock_guard lock(mutex);
      allowed = std::numeric_limits<std::uint64_t>::max();
    }
    changed.notify_all();
  }
};

std::string frame(const engine::CheckpointStatus& status) {
  return "event: checkpoint_status\ndata: {\"kind\":\"event\",\"event\":" + codec::write_json(status) + "}\n\n";
}

struct BoardStreamTest : ::testing::Test {
  BoardStreamTest() {
    StreamWatch watch;
    watch.forwarding = [this] { gate.pass(); };
    streams.emplace(hub, StreamLimits{4, 4, std::chrono::hours(1)}, std::move(watch));
  }
  ~BoardStreamTest() override {
    gate.open();
    response.reset();  // its releaser stops and joins the forwarder
  }

  void open(bool board) {
    response.emplace();
    streams->serve_notices("device", board, *response);
  }
  // What the stream's connection writes in one turn of its worker.
  std::string drive() {
    std::string out;
    httplib::DataSink sink;
    sink.write = [&](const char* data, std::size_t size) {
      out.append(data, size);
      return true;
    };
    sink.done = [] {};
    sink.is_writable = [] { return true; };
    EXPECT_TRUE(response->content_provider_(0, 0, sink));
    return out;
  }

  std::shared_ptr<engine::Hub> hub = std::make_shared<engine::Hub>();
  Turnstile gate;
  std::optional<EventStreams> streams;
  std::optional<httplib::Response> response;
};

TEST_F(BoardStreamTest, AStreamBehindTheHubsBoardGetsTheWholeBoardAfterWhatItStillHolds) {
  const engine::CheckpointStatus started{"k1", "ws /a", s::Started{}};
  hub->post_checkpoint_status(started);
  open(true);
  EXPECT_EQ(drive(), ": open\n\n" + frame(started));

  // While the forwarder is held, /a's snapshot ends and /b's progress overruns the board's feed.
  const engine::CheckpointStatus ready{"k1", "ws /a", s::Ready{false, 0, 3, 30, 1}};
  hub->post_checkpoint_status(ready);
  engine::CheckpointStatus progress{"k2", "ws /b", s::Progress{}};
  for (std::uint64_t i = 0; i < engine::Hub::kCheckpointCapacity + 8; ++i) {
    progress.status = s::Progress{i, i};
    hub->post_checkpoint_status(progress);
  }
  gate.step();
  const auto written = drive();
  EXPECT_EQ(written.find("subscription_lost"), std::string::npos) << "no notice was lost";
  EXPECT_TRUE(written.ends_with(frame(ready) + frame(progress))) << written;
}

TEST_F(BoardStreamTest, AQueueThatOverflowedIsToldAsALossAndFollowedByTheWholeBoard) {
  open(true);
  EXPECT_EQ(drive(), ": open\n\n");
  // More statuses than the queue to the connection holds, each batch read by the forwarder before the next
  // is posted (so none is lost at the hub); /a's end comes last, among those the full queue turns away.
  engine::CheckpointStatus progress{"k2", "ws /b", s::Progress{}};
  std::uint64_t posted = 0;
  for (int batch = 0; batch < 140; ++batch) {
    for (int i = 0; i < 30; ++i, ++posted) {
      progress.status = s::Progress{posted, posted};
      hub->post_checkpoint_status(progress);
    }
    gate.step();
  }
  const engine::CheckpointStatus ready{"k1", "ws /a", s::Ready{true, 0, 3, 30, 1}};
  hub->post_checkpoint_status(ready);
  gate.step();
  const auto written = drive();
  const std::string lost =
      "data: {\"kind\":\"subscription_lost\",\"skipped\":" + std::to_string(posted + 1 - 4096) + "}\n\n";
  EXPECT_TRUE(written.ends_with(lost + frame(ready) + frame(progress))) << written.substr(written.size() - 600);
}

// A client that does not ask for the board is sent the notices alone, in the same bytes as ever.
TEST_F(BoardStreamTest, ANoticeStreamNotAskedForTheBoardCarriesNoneOfIt) {
  hub->post_checkpoint_status({"k1", "ws /a", s::Started{}});
  open(false);
  EXPECT_EQ(drive(), ": open\n\n");
  hub->post_checkpoint_status({"k1", "ws /a", s::Disabled{}});
  hub->publish(engine::StateNotice{"s1", std::nullopt, engine::StateNoticeKind::mailbox_changed});
  gate.step();
  EXPECT_EQ(drive(),
            "data: {\"kind\":\"event\",\"event\":{\"session_id\":\"s1\",\"turn_id\":null,"
            "\"change\":\"mailbox_changed\"}}\n\n");
}

}  // namespace
}  // namespace vantro::daemon::test
