// The event hub's emit, the hot path of every streamed token: events per second into one session with 0, 1,
// 10 and 100 subscribers draining on threads of their own, and with a sub-agent's events going to a parent.
// With subscribers an iteration ends only when every subscriber has received or been told it lost each of
// the iteration's events, so the rate is of events emitted and delivered; `lost_per_subscriber` shows how
// much of it lag took away.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "vantro/engine/hub.hpp"

namespace {

using namespace vantro;

constexpr std::uint64_t kBatch = 10000;
const std::string kSession = "0190d3c6-7b1e-7cc0-8a2b-1f0d1c2e3f41";
const std::string kParent = "0190d3c6-7b1e-7cc0-8a2b-1f0d1c2e3f42";
const std::string kTurn = "0190d3c6-7b1e-7cc0-8a2b-1f0d1c2e3f40";

agent::StreamEvent token(const std::string& session, agent::AgentRef agent = {}) {
  return agent::StreamEvent{7, session, kTurn, std::move(agent),
                            agent::payload::BlockDelta{"block-1", "a streamed token "}};
}

// What one subscriber has accounted for, on a cache line of its own.
struct alignas(64) Tally {
  std::atomic<std::uint64_t> received = 0;
  std::atomic<std::uint64_t> lost = 0;
  std::uint64_t seen() const { return received.load(std::memory_order_acquire) + lost.load(std::memory_order_acquire); }
};

void drain(engine::SessionReceiver feed, Tally& tally) {
  std::uint64_t received = 0;
  std::uint64_t lost = 0;
  for (;;) {
    auto got = feed.recv({});
    if (got.status == common::RecvStatus::closed) return;
    if (got.status == common::RecvStatus::lagged) tally.lost.store(lost += got.lost, std::memory_order_release);
    if (got.item) tally.received.store(++received, std::memory_order_release);
  }
}

void emit_with_subscribers(benchmark::State& state) {
  engine::Hub hub;
  const auto subscribers = static_cast<std::size_t>(state.range(0));
  auto tallies = std::make_unique<Tally[]>(subscribers);
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < subscribers; ++i)
    threads.emplace_back(drain, hub.subscribe_session(kSession).receiver, std::ref(tallies[i]));
  hub.emit(agent::StreamEvent{0, kSession, kTurn, {}, agent::payload::TurnStart{}});
  const std::uint64_t before = 1;  // the turn start
  std::uint64_t emitted = 0;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < kBatch; ++i) hub.emit(token(kSession));
    emitted += kBatch;
    for (std::size_t i = 0; i < subscribers; ++i)
      while (tallies[i].seen() < before + emitted) std::this_thread::yield();
  }
  hub.remove_session(kSession);
  threads.clear();
  state.SetItemsProcessed(static_cast<std::int64_t>(emitted));
  if (subscribers == 0) return;
  double received = 0;
  double lost = 0;
  for (std::size_t i = 0; i < subscribers; ++i) {
    received += static_cast<double>(tallies[i].received.load());
    lost += static_cast<double>(tallies[i].lost.load());
  }
  state.counters["delivered_per_subscriber"] =
      benchmark::Counter(received / static_cast<double>(subscribers), benchmark::Counter::kIsRate);
  state.counters["lost_per_subscriber"] = lost / static_cast<double>(subscribers);
}
BENCHMARK(emit_with_subscribers)->Arg(0)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

void emit_sub_agent(benchmark::State& state) {
  engine::Hub hub;
  const agent::AgentRef agent{"sub", kSession, kParent};
  for (auto _ : state) hub.emit(token(kSession, agent));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(emit_sub_agent);

}  // namespace

BENCHMARK_MAIN();
