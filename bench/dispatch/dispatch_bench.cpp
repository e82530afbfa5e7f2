// An agent program driven by a loopback chat-completions provider: request k (k < N) is answered with one
// `shell` call `echo hi <k>`, request N with text. The program is started with the provider's base URL and
// its figures are taken from outside, so that any agent program can be set beside the engine's:
//   start to first request: from the program's start to the first request reaching the provider;
//   engine time per round: from the end of an answer to the next request (the program's own work: reading
//     the answer, running the command, storing the round, building the next request);
//   peak RSS: the program's maximum resident set;
//   exit after last answer: from the end of the last answer to the program's exit (reaped);
//   the command alone: `bash --noprofile --norc -c "echo hi <k>"` started here directly (by its path, as the
//     engine starts it), its output read and the process reaped, as many times as there are rounds: what a
//     round cannot go below, so that round minus command is the program's own share, and the round is given
//     as a multiple of it.
//   floor: the command alone plus one loopback HTTP round (a kept-alive POST and its short answer), the least a
//     round can cost; the round is given as a multiple of it.
//
//   dispatch_bench [--rounds N] [--repeat R] [-- PROGRAM ARGS...]
// "{url}" in ARGS becomes the base URL and "{home}" an empty folder made before the start and removed after the
// exit, so that clearing it away is not the program's time.
// Without a program it runs dispatch_agent from its own folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vantro/common/child_env.hpp>
#include <vantro/testing/chat_server.hpp>

#include "../support/timed_chat_server.hpp"

extern char** environ;

namespace {

using namespace vantro;
using Clock = std::chrono::steady_clock;
namespace sse = testing::chat_sse;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Run {
  int exit_code = -1;
  double first_request_ms = 0;
  std::vector<double> round_ms;
  double peak_rss_mib = 0;
  double exit_ms = 0;
  std::size_t requests = 0;
};

// bash as the engine starts it: by its path, looked up once, so that the PATH search of this program's
// environment is not counted.
const std::string& bash_path() {
  static const std::string found = [] {
    const char* path = std::getenv("PATH");
    const auto bash = common::find_program("bash", path != nullptr ? path : "/usr/bin:/bin");
    return bash ? bash->string() : std::string("/bin/bash");
  }();
  return found;
}

// The shell call of one round without any agent program around it.
std::optional<double> command_alone_ms(int k) {
  std::string words[] = {"bash", "--noprofile", "--norc", "-c", "echo hi " + std::to_string(k)};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, bash_path().c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  bool read_all = rc == 0;
  char buffer[256];
  for (ssize_t got = 0; read_all && (got = ::read(out[0], buffer, sizeof buffer)) != 0;) read_all = got > 0;
  ::close(out[0]);
  int status = 0;
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !read_all || status != 0) return std::nullopt;
  return ms_between(start, Clock::now());
}

// One loopback HTTP round as a round's request makes it: a kept-alive connection, a body of a few KB posted and
// a short event stream read back.
std::vector<double> http_rounds_ms(int count) {
  httplib::Server server;
  server.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(sse::answer("done", 100, 5), "text/event-stream");
  });
  server.set_tcp_nodelay(true);
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const std::string body(4096, 'x');
  std::vector<double> took;
  for (int i = 0; i <= count; ++i) {
    const auto start = Clock::now();
    const auto res = client.Post("/v1/chat/completions", body, "application/json");
    if (res && res->status == 200 && i > 0) took.push_back(ms_between(start, Clock::now()));  // the first connects
  }
  server.stop();
  thread.join();
  return took;
}

Run run_once(int rounds, const std::vector<std::string>& command) {
  bench::TimedChatServer server([rounds](int n) {
    if (n < rounds) {
      const std::string k = std::to_string(n);
      return sse::call("call-" + k, "shell", R"({"command":"echo hi )" + k + R"("})", 100, 10);
    }
    return sse::answer("done", 100, 5);
  });
  std::string home = (std::filesystem::temp_directory_path() / "vantro-dispatch-bench-XXXXXX").string();
  if (!::mkdtemp(home.data())) return Run{};
  const struct HomeRemoval {
    std::string path;
    ~HomeRemoval() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } removal{home};
  std::vector<std::string> args = command;
  for (auto& arg : args) {
    if (const auto at = arg.find("{url}"); at != std::string::npos) arg.replace(at, 5, server.base_url());
    if (const auto at = arg.find("{home}"); at != std::string::npos) arg.replace(at, 6, home);
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Run run;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto ended = Clock::now();
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  const auto spans = server.take();
  run.requests = spans.size();
  if (!spans.empty()) {
    run.first_request_ms = ms_between(start, spans.front().first);
    run.exit_ms = ms_between(spans.back().second, ended);
  }
  for (std::size_t i = 1; i < spans.size(); ++i)
    run.round_ms.push_back(ms_between(spans[i - 1].second, spans[i].first));
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  int repeat = 5;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) rounds = std::stoi(argv[++i]);
    else if (arg == "--repeat" && i + 1 < argc) repeat = std::stoi(argv[++i]);
    else if (arg == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    } else {
      std::fprintf(stderr, "usage: dispatch_bench [--rounds N] [--repeat R] [-- PROGRAM ARGS...]\n");
      return 2;
    }
  }
  if (command.empty()) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    command = {(self.parent_path() / "dispatch_agent").string(),
               "--base-url",
               "{url}",
               "--home",
               "{home}",
               "--max-rounds",
               std::to_string(rounds + 10)};
  }
  std::vector<double> first, rounds_ms, rss, alone, exits;
  for (int r = 0; r < repeat; ++r) {
    const Run run = run_once(rounds, command);
    if (run.exit_code != 0 || run.requests != static_cast<std::size_t>(rounds) + 1) {
      std::fprintf(stderr, "run %d: exit %d after %zu of %d requests\n", r, run.exit_code, run.requests, rounds + 1);
      return 1;
    }
    first.push_back(run.first_request_ms);
    rounds_ms.insert(rounds_ms.end(), run.round_ms.begin(), run.round_ms.end());
    rss.push_back(run.peak_rss_mib);
    exits.push_back(run.exit_ms);
    for (int k = 0; k < rounds; ++k) {
      const auto took = command_alone_ms(k);
      if (!took) {
        std::fprintf(stderr, "run %d: bash alone did not run `echo hi %d`\n", r, k);
        return 1;
      }
      alone.push_back(*took);
    }
  }
  std::printf("%s, %d rounds, %d runs (medians; p90 in brackets)\n", command[0].c_str(), rounds, repeat);
  std::printf("start to first request:  %8.2f ms  [%.2f]\n", percentile(first, 0.5), percentile(first, 0.9));
  std::printf("engine time per round:   %8.2f ms  [%.2f]\n", percentile(rounds_ms, 0.5), percentile(rounds_ms, 0.9));
  std::printf("peak RSS:                %8.1f MiB [%.1f]\n", percentile(rss, 0.5), percentile(rss, 0.9));
  std::printf("the command alone:       %8.2f ms  [%.2f]  (a round is %.2fx of it)\n", percentile(alone, 0.5),
              percentile(alone, 0.9),
              percentile(alone, 0.5) > 0 ? percentile(rounds_ms, 0.5) / percentile(alone, 0.5) : 0.0);
  const double http = percentile(http_rounds_ms(rounds * repeat), 0.5);
  const double floor = percentile(alone, 0.5) + http;
  std::printf("one loopback HTTP round: %8.2f ms\n", http);
  std::printf("floor (command + HTTP):  %8.2f ms  (a round is %.2fx of it)\n", floor,
              floor > 0 ? percentile(rounds_ms, 0.5) / floor : 0.0);
  std::printf("exit after last answer:  %8.2f ms  [%.2f]\n", percentile(exits, 0.5), percentile(exits, 0.9));
  return 0;
}
