// Rows handed to a second thread a batch at a time: every row consumed once, in order, up to the one
// refused; a consumer that throws hands its exception back to the walk.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../src/entry_handoff.hpp"

namespace vantro::state {
namespace {

store::StoredEntry numbered_row(std::int64_t seq) {
  store::StoredEntry e;
  e.seq = seq;
  e.data = "row " + std::to_string(seq);
  return e;
}

// Pushes `count` rows as the walk does, one entry refilled, stopping when the handoff says so; the seqs
// consumed, and how many rows were pushed.
struct HandedOver {
  std::vector<std::int64_t> consumed;
  std::int64_t pushed = 0;
};

HandedOver hand_over_rows(std::int64_t count, std::int64_t refuse_at, bool slow_consumer) {
  HandedOver out;
  EntryHandoff handoff([&](const store::StoredEntry& e) {
    if (slow_consumer) std::this_thread::yield();
    if (e.data != "row " + std::to_string(e.seq)) ADD_FAILURE() << "row " << e.seq << " holds " << e.data;
    out.consumed.push_back(e.seq);
    return e.seq != refuse_at;
  });
  store::StoredEntry entry;
  for (std::int64_t seq = 0; seq < count; ++seq) {
    entry = numbered_row(seq);
    ++out.pushed;
    if (!handoff.push(entry)) break;
  }
  handoff.finish();
  return out;
}

TEST(EntryHandoffTest, ConsumesEveryRowInOrderUpToTheOneRefused) {
  constexpr std::int64_t kNever = -1;
  for (const std::int64_t count : {0, 1, 127, 128, 129, 640, 641, 1000}) {
    for (const std::int64_t refuse_at : {kNever, std::int64_t{0}, std::int64_t{127}, std::int64_t{128}, count - 1}) {
      if (refuse_at >= count) continue;
      for (const bool slow : {false, true}) {
        SCOPED_TRACE(::testing::Message() << count << " rows, refused at " << refuse_at << (slow ? ", slow" : ""));
        const HandedOver w = hand_over_rows(count, refuse_at, slow);
        const std::int64_t expected = refuse_at == kNever ? count : refuse_at + 1;
        ASSERT_EQ(static_cast<std::int64_t>(w.consumed.size()), expected);
        for (std::int64_t i = 0; i < expected; ++i) ASSERT_EQ(w.consumed[static_cast<std::size_t>(i)], i);
        if (refuse_at == kNever) {
          EXPECT_EQ(w.pushed, count);
        }
      }
    }
  }
}

TEST(EntryHandoffTest, AnExceptionOfTheConsumerComesBackToTheWalk) {
  constexpr std::int64_t kRows = 5000;
  for (const std::int64_t throw_at : {std::int64_t{0}, std::int64_t{200}, kRows - 1}) {
    SCOPED_TRACE(throw_at);
    std::vector<std::int64_t> consumed;
    EntryHandoff handoff([&](const store::StoredEntry& e) -> bool {
      if (e.seq == throw_at) throw std::runtime_error("no room");
      consumed.push_back(e.seq);
      return true;
    });
    store::StoredEntry entry;
    std::int64_t seq = 0;
    for (; seq < kRows; ++seq) {
      entry = numbered_row(seq);
      if (!handoff.push(entry)) break;
    }
    // The walk stops soon after the row that threw, as after one refused.
    if (throw_at < 1000) {
      EXPECT_LT(seq, kRows);
    }
    EXPECT_THROW(
        {
          try {
            handoff.finish();
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "no room");
            throw;
          }
        },
        std::runtime_error);
    EXPECT_EQ(static_cast<std::int64_t>(consumed.size()), throw_at);
  }
}

// A walk that fails on its own thread leaves by the destructor: the rows handed over are still consumed,
// and a consumer's exception is dropped for the one already on its way.
TEST(EntryHandoffTest, ADestroyedHandoffWaitsForItsConsumer) {
  std::vector<std::int64_t> consumed;
  EXPECT_THROW(
      {
        EntryHandoff handoff([&](const store::StoredEntry& e) -> bool {
          std::this_thread::yield();
          if (e.seq == 300) throw std::logic_error("consumer");
          consumed.push_back(e.seq);
          return true;
        });
        store::StoredEntry entry;
        for (std::int64_t seq = 0; seq < 400; ++seq) {
          entry = numbered_row(seq);
          (void)handoff.push(entry);
        }
        throw std::runtime_error("walk");
      },
      std::runtime_error);
  EXPECT_EQ(consumed.size(), 300u);
}

}  // namespace
}  // namespace vantro::state
