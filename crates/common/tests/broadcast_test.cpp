// The broadcast channel: delivery from the moment of subscribing, the lag count, closing, releasing what
// every receiver read, one wakeup over two channels, and wakeups that lose no notification.
#include "vantro/common/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <array>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

namespace vantro::common {
namespace {

template <class T>
T item_of(BroadcastReceiver<T>& rx) {
  auto got = rx.try_recv();
  EXPECT_EQ(got.status, RecvStatus::item);
  return got.item.value_or(T{});
}

TEST(BroadcastTest, ReceiverGetsWhatFollowsItsSubscriptionAndLearnsWhatItLost) {
  Broadcast<int> channel(4);
  EXPECT_FALSE(channel.send(0));  // nobody listens: dropped
  auto rx = channel.subscribe();
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(channel.send(i));
  auto lagged = rx.try_recv();
  EXPECT_EQ(lagged.status, RecvStatus::lagged);
  EXPECT_EQ(lagged.lost, 2u);
  for (int want = 3; want <= 6; ++want) EXPECT_EQ(item_of(rx), want);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::empty);

  auto late = channel.subscribe();
  channel.send(7);
  EXPECT_EQ(item_of(late), 7);
  EXPECT_EQ(item_of(rx), 7);
}

TEST(BroadcastTest, CloseEndsReceiversAfterWhatIsLeft) {
  auto channel = std::make_unique<Broadcast<int>>(8);
  auto rx = channel->subscribe();
  channel->send(1);
  channel.reset();
  EXPECT_EQ(item_of(rx), 1);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::closed);
  EXPECT_EQ(rx.recv({}).status, RecvStatus::closed);
  EXPECT_EQ(BroadcastReceiver<int>().try_recv().status, RecvStatus::closed);
}

TEST(BroadcastTest, MessageIsReleasedOnceEveryReceiverReadItOrLeft) {
  Broadcast<std::shared_ptr<int>> channel(8);
  auto a = channel.subscribe();
  auto b = channel.subscribe();
  auto value = std::make_shared<int>(5);
  channel.send(value);
  EXPECT_EQ(value.use_count(), 2);
  (void)a.try_recv();
  EXPECT_EQ(value.use_count(), 2);
  b = BroadcastReceiver<std::shared_ptr<int>>();  // leaves without reading
  EXPECT_EQ(value.use_count(), 1);
  EXPECT_EQ(channel.receiver_count(), 1u);
}

TEST(BroadcastTest, OneWakeupServesTwoChannels) {
  Broadcast<int> numbers(4);
  Broadcast<std::string> words(4);
  auto wake = std::make_shared<Wakeup>();
  auto n = numbers.subscribe(wake);
  auto w = words.subscribe(wake);
  std::jthread sender([&] { words.send("hello"); });
  ASSERT_TRUE(wake->wait({}));
  sender.join();
  EXPECT_EQ(n.try_recv().status, RecvStatus::empty);
  EXPECT_EQ(item_of(w), "hello");

  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(wake->wait(stop.get_token()));
}

TEST(BroadcastTest, WhatAReceiverTookIsNotLostToLaterLag) {
  Broadcast<int> channel(4);
  auto rx = channel.subscribe();
  for (int i = 1; i <= 3; ++i) channel.send(i);
  EXPECT_EQ(item_of(rx), 1);  // takes 1 to 3 at once
  for (int i = 4; i <= 12; ++i) channel.send(i);
  EXPECT_EQ(item_of(rx), 2);
  EXPECT_EQ(item_of(rx), 3);
  auto lagged = rx.try_recv();
  EXPECT_EQ(lagged.status, RecvStatus::lagged);
  EXPECT_EQ(lagged.lost, 5u);  // 4 to 8
  for (int want = 9; want <= 12; ++want) EXPECT_EQ(item_of(rx), want);
}

// Each message waits for the receiver's answer, so a wake-up lost between a send and a sleeping receiver
// would hang here instead of being covered by a later send.
TEST(BroadcastTest, NoWakeupIsLostBetweenASenderAndASleepingReceiver) {
  constexpr int kRounds = 20000;
  Broadcast<int> channel(8);
  std::atomic<int> answered = 0;
  auto rx = channel.subscribe();
  std::jthread receiver([&] {
    for (int want = 1; want <= kRounds; ++want) {
      auto got = rx.recv({});
      EXPECT_EQ(got.status, RecvStatus::item);
      EXPECT_EQ(got.item, want);
      answered.store(want, std::memory_order_release);
    }
  });
  for (int i = 1; i <= kRounds; ++i) {
    channel.send(i);
    while (answered.load(std::memory_order_acquire) < i) std::this_thread::yield();
  }
}

// A wait takes every notification so far at once; with nothing new it waits, and a stop ends that.
TEST(WakeupTest, AWaitTakesWhatCameBeforeItAndAStopEndsIt) {
  Wakeup wake;
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(wake.wait(stopped.get_token()));
  wake.notify();
  wake.notify();
  EXPECT_TRUE(wake.wait(stopped.get_token()));
  EXPECT_FALSE(wake.wait(stopped.get_token()));

  std::stop_source later;
  std::jthread stopper([&] { later.request_stop(); });
  EXPECT_FALSE(wake.wait(later.get_token()));
}

// Publishers and receivers in rounds: each publisher writes its round for every receiver with a relaxed store
// (the weakest a sender may use) and notifies that receiver's wakeup, then waits for every receiver's answer
// on its own wakeup. A notification lost anywhere leaves both sides waiting for good.
TEST(WakeupTest, ManyPublishersAndReceiversLoseNoNotification) {
  constexpr int kPeers = 4;  // publishers, and receivers
  constexpr std::uint64_t kRounds = 3000;
  struct Side {
    Wakeup wake;
    std::array<std::atomic<std::uint64_t>, kPeers> from{};  // the round last written by each peer
  };
  std::array<Side, kPeers> publishers;
  std::array<Side, kPeers> receivers;
  std::vector<std::jthread> threads;
  for (int r = 0; r < kPeers; ++r) {
    threads.emplace_back([&, r] {
      std::array<std::uint64_t, kPeers> seen{};
      for (int done = 0; done < kPeers;) {
        receivers[r].wake.wait({});
        for (int p = 0; p < kPeers; ++p) {
          const auto round = receivers[r].from[p].load(std::memory_order_relaxed);
          if (round == seen[p]) continue;
          seen[p] = round;
          if (round == kRounds) ++done;
          publishers[p].from[r].store(round, std::memory_order_relaxed);
          publishers[p].wake.notify();
        }
      }
    });
  }
  for (int p = 0; p < kPeers; ++p) {
    threads.emplace_back([&, p] {
      for (std::uint64_t round = 1; round <= kRounds; ++round) {
        for (auto& receiver : receivers) {
          receiver.from[p].store(round, std::memory_order_relaxed);
          receiver.wake.notify();
        }
        const auto answered = [&] {
          for (const auto& got : publishers[p].from)
            if (got.load(std::memory_order_relaxed) != round) return false;
          return true;
        };
        while (!answered()) publishers[p].wake.wait({});
      }
    });
  }
}

}  // namespace
}  // namespace vantro::common
