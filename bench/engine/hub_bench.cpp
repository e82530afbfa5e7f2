// The event hub's emit, the hot path of every streamed token: events per second into one session with 0, 1,
// 10 and 100 subscribers draining on threads of their own, and with a sub-agent's events going to a parent.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vantro/engine/hub.hpp"

namespace {

using namespace vantro;

agent::StreamEvent token(const std::string& session, agent::AgentRef agent = {}) {
  return agent::StreamEvent{7, session, "0190d3c6-7b1e-7cc0-8a2b-1f0d1c2e3f40", std::move(agent),
                            agent::payload::BlockDelta{"block-1", "a streamed token "}};
}

void emit_with_subscribers(benchmark::State& state) {
  engine::Hub hub;
  const auto subscribers = static_cast<int>(state.range(0));
  std::atomic<std::uint64_t> received = 0;
  std::atomic<std::uint64_t> lost = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < subscribers; ++i) {
    threads.emplace_back([feed = hub.subscribe_session("s").receiver, &received, &lost]() mutable {
      for (;;) {
        auto got = feed.recv({});
        if (got.status == common::RecvStatus::closed) return;
        if (got.status == common::RecvStatus::lagged) lost += got.lost;
        if (got.item) ++received;
      }
    });
  }
  hub.emit(agent::StreamEvent{0, "s", "t", {}, agent::payload::TurnStart{}});
  for (auto _ : state) hub.emit(token("s"));
  hub.remove_session("s");
  threads.clear();
  state.SetItemsProcessed(state.iterations());
  if (subscribers > 0) {
    state.counters["lost_per_subscriber"] = static_cast<double>(lost.load()) / subscribers;
    state.counters["received_per_subscriber"] = static_cast<double>(received.load()) / subscribers;
  }
}
BENCHMARK(emit_with_subscribers)->Arg(0)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

void emit_sub_agent(benchmark::State& state) {
  engine::Hub hub;
  const agent::AgentRef agent{"sub", "child", "parent"};
  for (auto _ : state) hub.emit(token("child", agent));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(emit_sub_agent);

}  // namespace

BENCHMARK_MAIN();
