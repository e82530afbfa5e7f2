// The runner of media programs: the output cap at its exact edge, the time limit, the cancellation, the
// empty environment and the single stderr hand-over, with real child processes.

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "media_fixture.hpp"
#include "vantro/media/runner.hpp"

namespace vantro::media {
namespace {

using namespace std::chrono_literals;

class RunnerTest : public testing::MediaFixture {
 protected:
  std::expected<MediaProcessOutput, ToolError> sh(const std::string& script, std::chrono::seconds limit = 30s) {
    return run_media_process(limit, ctx_, "/bin/sh", {"-c", script});
  }
};

TEST_F(RunnerTest, EachStreamMayHoldExactlyTwoMebibytes) {
  for (const char* stream : {"", " >&2"}) {
    SCOPED_TRACE(stream);
    auto exact = sh(std::string("head -c 2097152 /dev/zero") + stream);
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_EQ(exact->stdout_bytes.size() + exact->stderr_bytes.size(), 2097152U);
    auto over = sh(std::string("head -c 2097153 /dev/zero") + stream);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "media process output exceeded the 2 MiB diagnostic limit");
  }
}

TEST_F(RunnerTest, StatusStderrAndTheSink) {
  auto run = sh("printf out; printf 'bad\\n' >&2; exit 3");
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->status, 3U);
  EXPECT_FALSE(run->interrupted);
  EXPECT_EQ(run->stdout_bytes, "out");
  ASSERT_EQ(sink_->chunks.size(), 1U);
  EXPECT_EQ(sink_->chunks[0], std::pair(tool_api::OutputStream::Stderr, std::string("bad\n")));
  EXPECT_EQ(process_failure_output("ffprobe", *run).joined_text(),
            "ffprobe failed with status exit code: 3\nbad\n\nstdout:\nout");

  sink_->chunks.clear();
  ASSERT_TRUE(sh("true"));
  EXPECT_TRUE(sink_->chunks.empty());
  ctx_.output = nullptr;
  EXPECT_EQ(sh("echo x >&2; exit 0")->stderr_bytes, "x\n");

  MediaProcessOutput high;
  high.status = 0x80000001U;
  EXPECT_EQ(status_text(high), "exit code: 0x80000001");
  auto killed = sh("kill -9 $$");
  ASSERT_TRUE(killed);
  EXPECT_EQ(status_text(*killed), "signal: 9");
}

TEST_F(RunnerTest, TheChildSeesAnEmptyEnvironmentInTheCallsFolder) {
  ::setenv("VANTRO_MEDIA_TEST_VARIABLE", "1", 1);
  auto env = run_media_process(30s, ctx_, "env", {});
  ASSERT_TRUE(env) << env.error().message();
  EXPECT_EQ(env->stdout_bytes, "");
  EXPECT_EQ(sh("pwd")->stdout_bytes, root_.string() + "\n");
}

TEST_F(RunnerTest, AMissingProgramIsAnIoError) {
  auto run = run_media_process(30s, ctx_, "/nonexistent/ffmpeg", {});
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().is<ToolError::Io>()) << run.error().message();
}

TEST_F(RunnerTest, TheTimeLimitKillsTheProgram) {
  auto run = sh("echo $$ > pid; exec sleep 100", 1s);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "/bin/sh exceeded its 1 second time limit");
  const int pid = std::stoi(vantro::testing::slurp(root_ / "pid"));
  EXPECT_NE(::kill(pid, 0), 0) << "the program still runs";
}

TEST_F(RunnerTest, CancellationInterruptsTheRun) {
  std::stop_source stop;
  ctx_.cancel = stop.get_token();
  std::jthread canceller([&] {
    while (!std::filesystem::exists(root_ / "pid")) std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  auto run = sh("echo $$ > pid.tmp; mv pid.tmp pid; exec sleep 100");
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->interrupted);
  EXPECT_EQ(run->status, 1U);
  EXPECT_EQ(run->stderr_bytes, "cancelled by user");
  EXPECT_EQ(run->stdout_bytes, "");
  const int pid = std::stoi(vantro::testing::slurp(root_ / "pid"));
  EXPECT_NE(::kill(pid, 0), 0) << "the program still runs";
}

}  // namespace
}  // namespace vantro::media
