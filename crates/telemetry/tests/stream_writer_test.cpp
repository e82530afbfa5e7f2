#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "vantro/telemetry/stream_writer.hpp"

namespace vantro::telemetry {
namespace {

// A sink that holds the writer thread inside its first write until released.
struct GatedSink {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  std::vector<std::string> lines;

  void write(std::string_view line) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    lines.emplace_back(line);
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(StreamWriter, FullQueueDropsNewLinesAndReportsTheCountAfterDraining) {
  GatedSink sink;
  StreamWriter writer([&](std::string_view line) { sink.write(line); }, 2, common::system_clock());
  ASSERT_TRUE(writer.push("one\n"));
  sink.wait_entered();  // "one" is out of the queue and held in the sink
  EXPECT_TRUE(writer.push("two\n"));
  EXPECT_TRUE(writer.push("three\n"));
  EXPECT_FALSE(writer.push("four\n"));
  EXPECT_FALSE(writer.push("five\n"));
  EXPECT_FALSE(writer.push("six\n"));
  sink.release();
  writer.close();

  ASSERT_EQ(sink.lines.size(), 4u);
  EXPECT_EQ(sink.lines[0], "one\n");
  EXPECT_EQ(sink.lines[1], "two\n");
  EXPECT_EQ(sink.lines[2], "three\n");
  EXPECT_NE(sink.lines[3].find(" WARN vantro::telemetry: 3 lines dropped\n"), std::string::npos) << sink.lines[3];
}

TEST(StreamWriter, CloseWritesOutTheQueueAndRefusesLaterLines) {
  std::vector<std::string> lines;
  StreamWriter writer([&](std::string_view line) { lines.emplace_back(line); }, 1000, common::system_clock());
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(writer.push(std::to_string(i)));
  writer.close();
  EXPECT_FALSE(writer.push("late"));
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "0");
  EXPECT_EQ(lines.back(), "499");
}

}  // namespace
}  // namespace vantro::telemetry
