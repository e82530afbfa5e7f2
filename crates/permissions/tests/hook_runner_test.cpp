// The hook runner with real `sh` processes: a table of scripts and what each makes of the outcome,
// chaining of modify replies, time limits, cancellation and the death of the program running them.
#include "vantro/permissions/hook_runner.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::permissions {
namespace {

HookRule rule(std::string command, std::uint64_t timeout_secs = 30) {
  HookRule r;
  r.command = std::move(command);
  r.timeout_secs = timeout_secs;
  return r;
}

// "block: r", "decision: allow r", "contexts: a|b", "failures: m1|m2", "input: {json}", joined by "; ".
std::string render(const HookOutcome& o) {
  std::vector<std::string> parts;
  if (o.block) parts.push_back("block: " + *o.block);
  if (o.decision)
    parts.push_back(std::string("decision: ") + (o.decision->kind == HookDecision::Kind::Allow ? "allow" : "deny") +
                    (o.decision->reason ? " " + *o.decision->reason : ""));
  auto joined = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : "|") + x;
    return s;
  };
  if (!o.contexts.empty()) parts.push_back("contexts: " + joined(o.contexts));
  if (!o.failures.empty()) parts.push_back("failures: " + joined(o.failures));
  if (o.input) parts.push_back("input: " + codec::to_json(*o.input));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

class HookRun : public ::testing::Test {
 protected:
  vantro::testing::TempDir dir;

  HookInput input(HookEvent event = HookEvent::ToolExecuteBefore) {
    return {"s-1",
            dir.path(),
            codec::JsonDocument::object({{"tool", codec::JsonDocument("shell")}}),
            {{"tool", "shell"}},
            event};
  }
  std::string run(std::vector<HookRule> rules, std::stop_token stop = {}) {
    std::map<HookEvent, std::vector<HookRule>> map;
    map[HookEvent::ToolExecuteBefore] = std::move(rules);
    HookSetRunner runner(std::make_shared<const HookSet>(std::move(map)));
    return render(runner.run(input(), stop));
  }
};

TEST_F(HookRun, ScriptTable) {
  struct Case {
    std::string script, outcome;
  } cases[] = {
      {"true", ""},
      {"echo '{\"action\":\"allow\",\"reason\":\"fine\"}'", "decision: allow fine"},
      {"printf '\\n{\"action\":\"deny\",\"reason\":\"no\"}  '", "decision: deny no"},
      {"echo nope >&2; exit 2", "block: nope"},
      {"exit 2", "block: hook tool.execute.before blocked the operation"},
      {"echo boom >&2; exit 1", "failures: hook tool.execute.before exited with exit code: 1: boom"},
      {"exit 3", "failures: hook tool.execute.before exited with exit code: 3"},
      {"kill -SEGV $$", "failures: hook tool.execute.before exited with signal 11 (Segmentation fault)"},
      {"echo ok", "failures: hook tool.execute.before returned invalid JSON: expected value at line 1 column 1"},
      {"echo '{\"action\":\"continue\"}{\"action\":\"continue\"}'",
       "failures: hook tool.execute.before returned invalid JSON: trailing characters at line 1 column 22"},
      {"echo '{\"action\":\"add_context\",\"content\":\"use tabs\"}'", "contexts: use tabs"},
      {"read line; echo \"{\\\"action\\\":\\\"modify\\\",\\\"input\\\":$line}\"",
       R"(input: {"event":"tool.execute.before","session_id":"s-1","cwd":")" + dir.path().string() +
           R"(","payload":{"tool":"shell"}})"},
      {"echo \"{\\\"action\\\":\\\"add_context\\\",\\\"content\\\":\\\"$VANTRO_HOOK_EVENT $VANTRO_SESSION_ID "
       "$(pwd)\\\"}\"",
       "contexts: tool.execute.before s-1 " + dir.path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run({rule(c.script)}), c.outcome);
  }
}

TEST_F(HookRun, ModifyChainsAndTheLastDecisionWins) {
  EXPECT_EQ(run({rule("echo '{\"action\":\"modify\",\"input\":{\"n\":1}}'"),
                 rule("read line; case \"$line\" in *'\"payload\":{\"n\":1}'*) "
                      "echo '{\"action\":\"add_context\",\"content\":\"saw n\"}';; esac"),
                 rule("echo '{\"action\":\"allow\"}'"), rule("echo '{\"action\":\"deny\",\"reason\":\"late\"}'")}),
            R"(decision: deny late; contexts: saw n; input: {"n":1})");
}

TEST_F(HookRun, BlockEndsTheRunAndFailuresDoNot) {
  EXPECT_EQ(run({rule("exit 1"), rule("echo stop >&2; exit 2"), rule("echo '{\"action\":\"allow\"}'")}),
            "block: stop; failures: hook tool.execute.before exited with exit code: 1");
}

TEST_F(HookRun, HangingHookIsKilledAtItsLimitAndTheNextRuleRuns) {
  const auto marker = dir / "killed-too-late";
  EXPECT_EQ(run({rule("sleep 30; touch " + marker.string(), 1), rule("echo '{\"action\":\"allow\"}'")}),
            "decision: allow; failures: hook tool.execute.before timed out after 1s");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(HookRun, CancelStopsTheWalk) {
  const auto later = dir / "later-ran";
  std::stop_source stop;
  std::thread canceller([&] {
    while (!std::filesystem::exists(dir / "started")) std::this_thread::yield();
    stop.request_stop();
  });
  const std::string outcome = run({rule("touch started; sleep 30"), rule("touch " + later.string())}, stop.get_token());
  canceller.join();
  EXPECT_EQ(outcome, "failures: hook tool.execute.before cancelled");
  EXPECT_FALSE(std::filesystem::exists(later));
}

// The engine killed with SIGKILL while a hook runs (a forked helper stands in for it): the hook's command
// and everything it started end too, a process that left its group included.
TEST_F(HookRun, CommandsEndWhenTheEngineIsKilled) {
  const auto fifo = dir / "pids";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t engine = ::fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) {
    (void)run({rule("exec 3>" + fifo.string() +
                    "; echo $$ >&3; setsid sleep 1000 3>&- & echo $! >&3; sleep 1000 3>&- & echo $! >&3; "
                    "exec 3>&-; wait")});
    // A hook that never started still lets the reader below see the end of the list.
    ::close(::open(fifo.c_str(), O_WRONLY));
    ::_exit(0);
  }
  std::string printed;
  const int reader = ::open(fifo.c_str(), O_RDONLY);
  char buffer[256];
  for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
    printed.append(buffer, static_cast<std::size_t>(got));
  ::close(reader);
  std::vector<int> pidfds;
  for (std::size_t lf; (lf = printed.find('\n')) != std::string::npos; printed.erase(0, lf + 1))
    if (const int fd = vantro::testing::pidfd_of(printed.substr(0, lf)); fd >= 0) pidfds.push_back(fd);
  ::kill(engine, SIGKILL);
  ::waitpid(engine, nullptr, 0);
  EXPECT_EQ(pidfds.size(), 3u);
  for (int fd : pidfds) {
    EXPECT_TRUE(vantro::testing::process_ends(fd));
    ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    ::close(fd);
  }
}

TEST_F(HookRun, RulesThatDoNotMatchStartNothing) {
  HookRule only_other = rule("touch ran");
  only_other.matchers.emplace_back("tool", std::make_shared<const re2::RE2>("^edit$"));
  EXPECT_EQ(run({only_other}), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  HookSetRunner empty(std::make_shared<const HookSet>(std::map<HookEvent, std::vector<HookRule>>{}));
  EXPECT_EQ(render(empty.run(input(), {})), "");
}

TEST_F(HookRun, AMissingWorkingDirectoryIsAFailureToStart) {
  std::map<HookEvent, std::vector<HookRule>> map;
  map[HookEvent::CwdChanged] = {rule("true"), rule("echo '{\"action\":\"allow\"}'")};
  HookSetRunner runner(std::make_shared<const HookSet>(std::move(map)));
  HookInput in = input(HookEvent::CwdChanged);
  in.cwd = dir / "gone";
  auto outcome = runner.run(in, {});
  ASSERT_EQ(outcome.failures.size(), 2u);
  EXPECT_TRUE(outcome.failures[0].starts_with("hook cwd.changed could not start: ")) << outcome.failures[0];
}

TEST_F(HookRun, SecretsStayOutOfTheHookEnvironment) {
  ::setenv("VANTRO_MASTER_KEY", "k-123", 1);
  EXPECT_EQ(run({rule("echo \"{\\\"action\\\":\\\"add_context\\\",\\\"content\\\":\\\"[$VANTRO_MASTER_KEY]\\\"}\"")}),
            "contexts: []");
}

}  // namespace
}  // namespace vantro::permissions
