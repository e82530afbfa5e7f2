// The event hub: replay + live without gap or duplicate (also under concurrent emitters and subscribers),
// the two buffer bounds, sub-agent fan-out, resets, removal and resumption after a known number.
#include "vantro/engine/hub.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <random>
#include <thread>

#include "hub/session_feed.hpp"
#include "vantro/codec/codec.hpp"

namespace vantro::engine {
namespace {
namespace hub_cases {

namespace payload = agent::payload;

agent::StreamEvent event(const std::string& session, const std::string& turn, agent::StreamPayload body,
                         agent::AgentRef agent = {}) {
  return agent::StreamEvent{0, session, turn, std::move(agent), std::move(body)};
}
agent::StreamEvent start(const std::string& session, const std::string& turn) {
  return event(session, turn, payload::TurnStart{});
}
agent::StreamEvent end(const std::string& session, const std::string& turn) {
  return event(session, turn, payload::TurnEnd{});
}
agent::StreamEvent delta(const std::string& session, const std::string& turn, std::string text = "x") {
  return event(session, turn, payload::BlockDelta{"b", std::move(text)});
}

std::vector<std::uint64_t> seqs(const std::vector<SequencedEvent>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events) out.push_back(e.seq);
  return out;
}

// Everything the receiver holds now, by hub number; a lag or a closed feed fails the test.
std::vector<std::uint64_t> drain(SessionReceiver& rx) {
  std::vector<std::uint64_t> out;
  for (auto got = rx.try_recv(); got.status != common::RecvStatus::empty; got = rx.try_recv()) {
    EXPECT_EQ(got.status, common::RecvStatus::item);
    if (!got.item) break;
    out.push_back(got.item->seq);
  }
  return out;
}

TEST(HubTest, LateSubscriberGetsTheTurnSoFarThenTheRest) {
  Hub hub;
  hub.emit(start("s", "t0"));
  hub.emit(end("s", "t0"));
  hub.emit(start("s", "t1"));
  hub.emit(delta("s", "t1"));
  auto snap = hub.subscribe_session("s");
  EXPECT_EQ(snap.start, ReplayStart::complete);
  EXPECT_EQ(seqs(snap.replay), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(snap.latest_seq, 4u);
  EXPECT_EQ(snap.instance_id, hub.instance_id().to_string());
  EXPECT_EQ(snap.replay[0].event->json, codec::write_json(snap.replay[0].event->event));
  hub.emit(delta("s", "t1"));
  hub.emit(end("s", "t1"));
  EXPECT_EQ(drain(snap.receiver), (std::vector<std::uint64_t>{5, 6}));

  // The turn ended: older events are still buffered, but there is nothing to replay.
  auto idle = hub.subscribe_session("s");
  EXPECT_EQ(idle.start, ReplayStart::complete);
  EXPECT_TRUE(idle.replay.empty());
}

TEST(HubTest, TurnStartPastEitherBoundGivesAGap) {
  {
    Hub hub;
    hub.emit(start("s", "t"));
    for (std::size_t i = 0; i < Hub::kReplayEvents; ++i) hub.emit(delta("s", "t"));
    auto snap = hub.subscribe_session("s");
    EXPECT_EQ(snap.start, ReplayStart::gap);
    EXPECT_EQ(snap.oldest_available, 2u);
    EXPECT_TRUE(snap.replay.empty());
  }
  {
    Hub hub;
    hub.emit(start("s", "t"));
    const std::string big(3 << 20, 'a');
    for (int i = 0; i < 3; ++i) hub.emit(delta("s", "t", big));
    auto snap = hub.subscribe_session("s");
    EXPECT_EQ(snap.start, ReplayStart::gap);
    EXPECT_EQ(snap.oldest_available, 3u);  // two big events fit in 8 MiB, three do not
    // One event past the bound is buffered and evicted at once, yet delivered live.
    hub.emit(delta("s", "t", std::string(9 << 20, 'b')));
    EXPECT_EQ(drain(snap.receiver), (std::vector<std::uint64_t>{5}));
    auto after = hub.subscribe_session("s");
    EXPECT_EQ(after.oldest_available, 6u);
  }
}

TEST(HubTest, SubAgentEventsAreNumberedInEachAncestorStream) {
  Hub hub;
  hub.emit(start("grand", "g"));
  hub.emit(start("parent", "p"));
  hub.emit(event("parent", "p", payload::BlockDelta{}, {"main", "parent", "grand"}));
  hub.emit(event("child", "c", payload::TurnStart{}, {"sub", "child", "parent"}));
  hub.emit(event("child", "c", payload::TurnEnd{}, {"sub", "child", "parent"}));

  auto child = hub.subscribe_session_since("child", 0);
  auto parent = hub.subscribe_session("parent");
  auto grand = hub.subscribe_session("grand");
  EXPECT_EQ(seqs(child.replay), (std::vector<std::uint64_t>{1, 2}));
  // The child's turn start and end never touch the parent's own turn.
  EXPECT_EQ(seqs(parent.replay), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(parent.replay[2].event, child.replay[0].event);  // shared, written once
  EXPECT_EQ(seqs(grand.replay), (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST(HubTest, ParentCycleEndsTheAncestorWalk) {
  Hub hub;
  hub.emit(event("a", "t", payload::BlockDelta{}, {"x", "a", "b"}));
  hub.emit(event("b", "t", payload::BlockDelta{}, {"x", "b", "a"}));
  hub.emit(event("a", "t", payload::BlockDelta{}, {"x", "a", "b"}));
  EXPECT_EQ(hub.subscribe_session_since("a", 0).latest_seq, 3u);
  EXPECT_EQ(hub.subscribe_session_since("b", 0).latest_seq, 3u);
}

TEST(HubTest, ResetSignalsAtLeastOneAndNumberingGoesOn) {
  Hub hub;
  auto resets = hub.subscribe_session_resets("s");
  hub.emit(start("s", "t"));
  hub.emit(delta("s", "t"));
  hub.reset_session("s", 0);
  auto got = resets.try_recv();
  ASSERT_EQ(got.status, common::RecvStatus::item);
  EXPECT_EQ(*got.item, 1u);
  auto snap = hub.subscribe_session("s");
  EXPECT_EQ(snap.start, ReplayStart::complete);
  EXPECT_TRUE(snap.replay.empty());
  hub.emit(delta("s", "t"));
  EXPECT_EQ(drain(snap.receiver), (std::vector<std::uint64_t>{3}));
}

TEST(HubTest, RemovedSessionClosesItsFeedsAndStartsAgainFromOne) {
  Hub hub;
  hub.emit(start("s", "t"));
  auto snap = hub.subscribe_session("s");
  auto resets = hub.subscribe_session_resets("s");
  hub.remove_session("s");
  EXPECT_FALSE(hub.has_session("s"));
  EXPECT_EQ(snap.receiver.try_recv().status, common::RecvStatus::closed);
  EXPECT_EQ(resets.try_recv().status, common::RecvStatus::closed);
  hub.emit(start("s", "t2"));
  EXPECT_EQ(hub.subscribe_session("s").replay.at(0).seq, 1u);
  EXPECT_NE(Hub().instance_id(), hub.instance_id());
}

TEST(HubTest, ResumingAfterANumber) {
  struct Case {
    const char* name;
    std::uint64_t after;
    ReplayStart start;
    std::vector<std::uint64_t> replay;
    std::uint64_t oldest = 0;
  };
  // Ten events numbered 1..10; the buffer keeps 2,048, so all are there.
  const Case cases[] = {
      {"from the start", 0, ReplayStart::complete, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"mid-way", 7, ReplayStart::complete, {8, 9, 10}},
      {"up to date", 10, ReplayStart::complete, {}},
      {"a number never given", 11, ReplayStart::gap, {}, 1},
  };
  Hub hub;
  hub.emit(start("s", "t"));
  for (int i = 0; i < 9; ++i) hub.emit(delta("s", "t"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto snap = hub.subscribe_session_since("s", c.after);
    EXPECT_EQ(snap.start, c.start);
    EXPECT_EQ(seqs(snap.replay), c.replay);
    EXPECT_EQ(snap.oldest_available, c.oldest);
  }
  hub.reset_session("s", 1);
  auto after_reset = hub.subscribe_session_since("s", 7);
  EXPECT_EQ(after_reset.start, ReplayStart::gap);
  EXPECT_EQ(after_reset.oldest_available, 11u);
}

TEST(HubTest, ReceiverThatFallsBehindLearnsHowMuch) {
  Hub hub;
  auto snap = hub.subscribe_session("s");
  for (std::size_t i = 0; i < Hub::kSessionCapacity + 5; ++i) hub.emit(delta("s", "t"));
  auto got = snap.receiver.try_recv();
  ASSERT_EQ(got.status, common::RecvStatus::lagged);
  EXPECT_EQ(got.lost, 5u);
  EXPECT_EQ(snap.receiver.try_recv().item->seq, 6u);
}

const std::string& text_of(const SequencedEvent& e) {
  return std::get<payload::BlockDelta>(e.event->event.payload).delta;
}

// The ring rewrites its records in place once nobody holds them; one a reader kept must stay as it was,
// also when it came through an ancestor's stream.
TEST(HubTest, HeldEventsOutliveTheRingGoingRound) {
  Hub hub;
  auto parent = hub.subscribe_session("parent");
  hub.emit(event("child", "c", payload::BlockDelta{"b", "kept"}, {"sub", "child", "parent"}));
  hub.emit(delta("parent", "p", "mine"));
  auto kept = parent.receiver.try_recv();
  ASSERT_TRUE(kept.item);
  auto replayed = hub.subscribe_session_since("parent", 1).replay;
  ASSERT_EQ(replayed.size(), 1u);
  for (std::size_t i = 0; i < 3 * SessionFeed::kRing; ++i) {
    hub.emit(event("child", "c", payload::BlockDelta{"b", "later"}, {"sub", "child", "parent"}));
    hub.emit(delta("parent", "p", "later"));
  }
  EXPECT_EQ(text_of(*kept.item), "kept");
  EXPECT_EQ(kept.item->event->json, codec::write_json(kept.item->event->event));
  EXPECT_EQ(text_of(replayed[0]), "mine");
  EXPECT_EQ(replayed[0].size, replayed[0].event->json.size());
  auto behind = parent.receiver.try_recv();
  EXPECT_EQ(behind.status, common::RecvStatus::lagged);
  EXPECT_EQ(behind.lost, 6 * SessionFeed::kRing + 2 - SessionFeed::kRing - 1);
}

TEST(HubTest, NoticesAndTheirResetsReachEverySubscriber) {
  Hub hub;
  hub.publish(StateNotice{"early", std::nullopt, StateNoticeKind::mailbox_changed});  // nobody listens: dropped
  auto wake = std::make_shared<common::Wakeup>();
  auto feeds = hub.subscribe_notices(wake);
  const StateNotice notice{"s", "t", StateNoticeKind::turn_state_changed};
  hub.publish(notice);
  hub.signal_notice_reset(3);
  ASSERT_TRUE(wake->wait({}));
  EXPECT_EQ(feeds.notices.try_recv().item, notice);
  EXPECT_EQ(feeds.resets.try_recv().item, 3u);
  EXPECT_EQ(feeds.notices.try_recv().status, common::RecvStatus::empty);
}

// Property: whatever the interleaving of emitters and subscribers, a subscriber sees the hub numbers of its
// session as one run without gap or duplicate: replay, then live, with every lost stretch announced.
TEST(HubTest, ReplayThenLiveHasNoGapOrDuplicateUnderConcurrency) {
  Hub hub;
  constexpr int kTurns = 40;
  constexpr int kPerTurn = 150;
  std::atomic<bool> done = false;
  std::atomic<int> failures = 0;
  std::atomic<int> checked = 0;

  auto subscriber = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (!done.load()) {
      const bool resume = random() % 2 == 0;
      auto snap = resume ? hub.subscribe_session_since("s", random() % 64) : hub.subscribe_session("s");
      std::uint64_t expected = snap.latest_seq + 1;
      if (!snap.replay.empty()) {
        for (std::size_t i = 1; i < snap.replay.size(); ++i)
          if (snap.replay[i].seq != snap.replay[i - 1].seq + 1) ++failures;
        if (snap.replay.back().seq != snap.latest_seq) ++failures;
        if (!resume && !std::holds_alternative<payload::TurnStart>(snap.replay.front().event->event.payload))
          ++failures;
      }
      const auto reads = random() % 400;
      for (unsigned i = 0; i < reads && !done.load(); ++i) {
        auto got = snap.receiver.try_recv();
        if (got.status == common::RecvStatus::lagged) {
          expected += got.lost;
        } else if (got.item) {
          if (got.item->seq != expected) ++failures;
          expected = got.item->seq + 1;
        }
      }
      ++checked;
    }
  };
  auto emitter = [&](const std::string& session, agent::AgentRef agent) {
    for (int t = 0; t < kTurns; ++t) {
      const std::string turn = session + std::to_string(t);
      hub.emit(event(session, turn, payload::TurnStart{}, agent));
      for (int i = 0; i < kPerTurn; ++i) hub.emit(event(session, turn, payload::BlockDelta{"b", "x"}, agent));
      hub.emit(event(session, turn, payload::TurnEnd{}, agent));
    }
  };
  {
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < 3; ++i) threads.emplace_back(subscriber, i + 1);
    std::jthread own(emitter, "s", agent::AgentRef{});
    std::jthread sub(emitter, "child", agent::AgentRef{"sub", "child", "s"});
    own.join();
    sub.join();
    done = true;
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(checked.load(), 0);
  EXPECT_EQ(hub.subscribe_session("s").latest_seq, 2u * kTurns * (kPerTurn + 2));
}

// Property: readers that read the ring without its lock, racing a writer that laps them, get each number's
// own event or an exact loss report, never a record rewritten for a later number.
TEST(HubTest, ReadersRacingTheRingGetTheirOwnEventsOrALossReport) {
  Hub hub;
  constexpr std::uint64_t kEvents = 60000;
  std::atomic<int> failures = 0;
  auto reader = [&](SessionReceiver rx, unsigned seed) {
    std::mt19937 random(seed);
    std::uint64_t expected = 1;
    for (auto got = rx.recv({}); got.status != common::RecvStatus::closed; got = rx.recv({})) {
      if (got.status == common::RecvStatus::lagged) {
        expected += got.lost;
      } else if (got.item) {
        if (got.item->seq != expected || text_of(*got.item) != std::to_string(got.item->seq) ||
            got.item->event->json.find("\"" + std::to_string(got.item->seq) + "\"") == std::string_view::npos)
          ++failures;
        expected = got.item->seq + 1;
        // Now and then a pause long enough to be lapped.
        if (random() % 512 == 0)
          for (int i = 0; i < 200; ++i) std::this_thread::yield();
      }
    }
    if (expected != kEvents + 1) ++failures;
  };
  std::vector<std::jthread> readers;
  for (unsigned i = 0; i < 3; ++i) readers.emplace_back(reader, hub.subscribe_session("s").receiver, i + 7);
  for (std::uint64_t i = 1; i <= kEvents; ++i) hub.emit(delta("s", "t", std::to_string(i)));
  hub.remove_session("s");  // the readers end once they read the rest
  readers.clear();
  EXPECT_EQ(failures.load(), 0);
}

// Each event waits for the receiver's answer, so that every event finds the receiver watching, waiting or
// asleep: a wake-up lost on the way hangs the test. The close must end a receiver that waits too.
TEST(HubTest, ReceiverWaitingInRecvMissesNoWakeup) {
  Hub hub;
  constexpr std::uint64_t kRounds = 20000;
  auto rx = hub.subscribe_session("s").receiver;
  std::atomic<std::uint64_t> answered = 0;
  auto answer = std::make_shared<common::Wakeup>();
  std::jthread receiver([&] {
    for (auto got = rx.recv({}); got.status != common::RecvStatus::closed; got = rx.recv({})) {
      if (!got.item) continue;
      answered.store(got.item->seq, std::memory_order_release);
      answer->notify();
    }
    answered.store(0, std::memory_order_release);
    answer->notify();
  });
  for (std::uint64_t i = 1; i <= kRounds; ++i) {
    hub.emit(delta("s", "t"));
    while (answered.load(std::memory_order_acquire) != i) answer->wait({});
  }
  hub.remove_session("s");
  while (answered.load(std::memory_order_acquire) != 0) answer->wait({});
}

// Emitters on several sessions, each event answered by every receiver of its session before the next is
// emitted: receivers sleep in recv and emitters in their wakeup's wait over and over, so a wake-up lost on
// either side hangs here. Two of the receivers watch two sessions through one wakeup.
TEST(HubTest, ManyEmittersAndReceiversMissNoWakeup) {
  Hub hub;
  constexpr int kSessions = 3;
  constexpr int kReceivers = 2;  // per session
  constexpr std::uint64_t kRounds = 2000;
  struct Emitter {
    std::shared_ptr<common::Wakeup> wake = std::make_shared<common::Wakeup>();
    std::array<std::atomic<std::uint64_t>, kReceivers> answered{};
  };
  std::array<Emitter, kSessions> emitters;
  const auto name = [](int session) { return "s" + std::to_string(session); };
  std::vector<std::jthread> threads;
  for (int s = 0; s < kSessions; ++s) {
    for (int r = 0; r < kReceivers; ++r) {
      threads.emplace_back(
          [&, s, r](SessionReceiver rx) {
            for (auto got = rx.recv({}); got.status != common::RecvStatus::closed; got = rx.recv({})) {
              if (!got.item) continue;
              emitters[s].answered[r].store(got.item->seq, std::memory_order_relaxed);
              emitters[s].wake->notify();
            }
          },
          hub.subscribe_session(name(s)).receiver);
    }
  }
  // One thread reads the last two sessions through one wakeup, answering for neither: it only adds a waiter
  // that shares its wakeup between feeds.
  auto shared = std::make_shared<common::Wakeup>();
  auto first = hub.subscribe_session(name(kSessions - 2), shared).receiver;
  auto second = hub.subscribe_session(name(kSessions - 1), shared).receiver;
  threads.emplace_back([&] {
    for (int open = 2; open > 0;) {
      for (auto* rx : {&first, &second})
        for (auto got = rx->try_recv(); got.status != common::RecvStatus::empty; got = rx->try_recv())
          if (got.status == common::RecvStatus::closed) {
            --open;
            break;
          }
      if (open > 0) shared->wait({});
    }
  });
  std::vector<std::jthread> emitting;
  for (int s = 0; s < kSessions; ++s) {
    emitting.emplace_back([&, s] {
      for (std::uint64_t i = 1; i <= kRounds; ++i) {
        hub.emit(delta(name(s), "t"));
        const auto answered = [&] {
          for (const auto& got : emitters[s].answered)
            if (got.load(std::memory_order_relaxed) != i) return false;
          return true;
        };
        while (!answered()) emitters[s].wake->wait({});
      }
    });
  }
  emitting.clear();
  for (int s = 0; s < kSessions; ++s) hub.remove_session(name(s));
  threads.clear();
}

// A sub-agent's records leave the parent's ring as new ones are written for both: records come back from
// the parent's side while the child's side takes them, and none is handed out twice at once.
TEST(HubTest, SharedRecordsComeBackWhileOthersAreTaken) {
  Hub hub;
  const agent::AgentRef sub{"sub", "child", "parent"};
  constexpr std::uint64_t kEvents = 6 * SessionFeed::kRing;
  std::atomic<int> failures = 0;
  auto reader = [&](SessionReceiver rx) {
    std::uint64_t expected = 1;
    for (auto got = rx.recv({}); got.status != common::RecvStatus::closed; got = rx.recv({})) {
      if (got.status == common::RecvStatus::lagged) expected += got.lost;
      if (!got.item) continue;
      if (got.item->seq != expected || text_of(*got.item) != std::to_string(expected)) ++failures;
      ++expected;
    }
  };
  std::vector<std::jthread> readers;
  readers.emplace_back(reader, hub.subscribe_session("child").receiver);
  readers.emplace_back(reader, hub.subscribe_session("parent").receiver);
  std::jthread other([&] {
    for (std::uint64_t i = 1; i <= kEvents; ++i) hub.emit(delta("elsewhere", "t", std::to_string(i)));
  });
  for (std::uint64_t i = 1; i <= kEvents; ++i)
    hub.emit(event("child", "c", payload::BlockDelta{"b", std::to_string(i)}, sub));
  other.join();
  hub.remove_session("child");
  hub.remove_session("parent");
  readers.clear();
  EXPECT_EQ(failures.load(), 0);
}

// Ten thousand sub-agents under one root, and a root that names one of them as its parent: each event is
// numbered once in each stream it reaches, the loop ends the walk, and removal leaves no stream behind.
TEST(HubTest, TenThousandSessionsAndAParentLoop) {
  Hub hub;
  constexpr std::uint64_t kSessions = 10000;
  auto root = hub.subscribe_session("root").receiver;
  for (std::uint64_t i = 0; i < kSessions; ++i) {
    const std::string id = "c" + std::to_string(i);
    hub.emit(event(id, "t", payload::BlockDelta{"b", id}, {"sub", id, "root"}));
  }
  hub.emit(event("root", "t", payload::BlockDelta{}, {"main", "root", "c5"}));
  hub.emit(event("c5", "t", payload::BlockDelta{}, {"sub", "c5", "root"}));
  EXPECT_EQ(hub.subscribe_session_since("c5", 0).latest_seq, 3u);
  EXPECT_EQ(hub.subscribe_session_since("c6", 0).latest_seq, 1u);

  std::uint64_t seen = 0;
  std::uint64_t last = 0;
  for (auto got = root.try_recv(); got.status != common::RecvStatus::empty; got = root.try_recv()) {
    ASSERT_NE(got.status, common::RecvStatus::closed);
    if (got.status == common::RecvStatus::lagged) seen += got.lost;
    if (!got.item) continue;
    ++seen;
    EXPECT_EQ(got.item->seq, seen);
    last = got.item->seq;
  }
  EXPECT_EQ(last, kSessions + 2);

  for (std::uint64_t i = 0; i < kSessions; ++i) hub.remove_session("c" + std::to_string(i));
  hub.remove_session("root");
  EXPECT_EQ(root.try_recv().status, common::RecvStatus::closed);
  for (const char* id : {"root", "c0", "c5", "c9999"}) EXPECT_FALSE(hub.has_session(id)) << id;
}

// Removal racing emits and subscriptions: every receiver reads its stream's numbers in order from where it
// started (or learns what it lost), and each one ends once its stream is removed.
TEST(HubTest, RemovalRacingEmitsAndSubscriptionsEndsEveryReceiverInOrder) {
  Hub hub;
  std::atomic<bool> done = false;
  std::atomic<int> running = 0;
  std::atomic<int> failures = 0;
  std::atomic<int> ended = 0;
  auto subscriber = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (!done.load()) {
      auto snap = random() % 2 ? hub.subscribe_session("s") : hub.subscribe_session_since("s", random() % 8);
      std::uint64_t expected = snap.replay.empty() ? snap.latest_seq + 1 : snap.replay.front().seq;
      for (const auto& e : snap.replay) {
        if (e.seq != expected) ++failures;
        expected = e.seq + 1;
      }
      for (auto got = snap.receiver.recv({}); got.status != common::RecvStatus::closed; got = snap.receiver.recv({})) {
        if (got.status == common::RecvStatus::lagged) {
          expected += got.lost;
        } else if (got.item) {
          if (got.item->seq != expected) ++failures;
          expected = got.item->seq + 1;
        }
      }
      ++ended;
    }
    --running;
  };
  std::vector<std::jthread> subscribers;
  running = 3;
  for (unsigned i = 0; i < 3; ++i) subscribers.emplace_back(subscriber, i + 11);
  std::jthread remover([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (int i = 0; i < 500 && !stop.stop_requested(); ++i) std::this_thread::yield();
      hub.remove_session("s");
    }
  });
  for (int t = 0; t < 200; ++t) {
    const std::string turn = "t" + std::to_string(t);
    hub.emit(start("s", turn));
    for (int i = 0; i < 50; ++i) hub.emit(delta("s", turn));
    hub.emit(end("s", turn));
  }
  done = true;
  remover.request_stop();
  remover.join();
  // A subscriber may have come after the last removal: remove until every one has ended.
  while (running.load() > 0) {
    hub.remove_session("s");
    std::this_thread::yield();
  }
  subscribers.clear();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(ended.load(), 0);
}

}  // namespace hub_cases
}  // namespace
}  // namespace vantro::engine

namespace vantro::engine {
namespace {

namespace ss = checkpoint::snapshot_status;

// The router's statuses reach the board: one operation per workspace-open snapshot of a folder, its latest
// status kept, every status sent on the feed.
TEST(HubTest, TheCheckpointBoardKeepsEachSnapshotsLatestStatus) {
  auto hub = std::make_shared<Hub>();
  auto feed = hub->subscribe_checkpoint_statuses();
  auto sink = checkpoint_board_sink(hub);
  const std::string ws = common::WorkspaceId::generate().to_string();
  sink->set_workspace_status(ws, "/a", ss::Started{});
  sink->set_workspace_status(ws, "/a", ss::Progress{200, 4096});
  sink->set_workspace_status(ws, "/b", ss::Disabled{});
  sink->set_workspace_status(ws, "/a", ss::Ready{false, 1, 250, 5000, 12});
  sink->set_workspace_status(ws, "/a", ss::Started{});
  sink->set_workspace_status(ws, "/a", ss::Failed{"cannot open the repository"});

  const auto board = hub->checkpoint_statuses();
  ASSERT_EQ(board.size(), 3u);
  EXPECT_EQ(board[0].label, ws + " /a");
  EXPECT_TRUE(std::holds_alternative<ss::Ready>(board[0].status));
  EXPECT_EQ(board[1].label, ws + " /b");
  EXPECT_TRUE(std::holds_alternative<ss::Disabled>(board[1].status));
  EXPECT_EQ(std::get<ss::Failed>(board[2].status).message, "cannot open the repository");
  EXPECT_EQ(board[0].key.size(), 36u);
  std::vector<std::string> keys;
  for (auto got = feed.try_recv(); got.item; got = feed.try_recv()) keys.push_back(got.item->key);
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(keys[1], keys[3]);
  EXPECT_NE(keys[3], keys[4]);
  EXPECT_EQ(keys[4], keys[5]);
}

}  // namespace
}  // namespace vantro::engine
