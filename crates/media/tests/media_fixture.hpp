#pragma once
// A workspace with an object store, a context rooted in it, media programs found on the system, and media
// generated at test time with ffmpeg's lavfi sources.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vantro/common/child_process.hpp"
#include "vantro/media/environment.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::media::testing {

// Groups and runtime folders set by the test.
class FakeEnvironment final : public MediaEnvironment {
 public:
  bool group_enabled(std::string_view group_id) const override { return groups.contains(std::string(group_id)); }
  std::optional<std::filesystem::path> runtime_file(std::string_view runtime_id,
                                                    std::string_view relative) const override {
    auto it = runtimes.find(std::string(runtime_id));
    if (it == runtimes.end()) return std::nullopt;
    return it->second / relative;
  }
  std::set<std::string> groups{"media", "speech"};
  std::map<std::string, std::filesystem::path> runtimes;
};

// Records what a call sends live.
class RecordingSink final : public tool_api::OutputSink {
 public:
  void emit(tool_api::OutputStream stream, std::string_view text) const override {
    chunks.emplace_back(stream, std::string(text));
  }
  mutable std::vector<std::pair<tool_api::OutputStream, std::string>> chunks;
};

class MediaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "ws";
    std::filesystem::create_directories(root_);
    auto store = objects::FsObjectStore::create(dir_.path() / "objects");
    ASSERT_TRUE(store) << store.error().message();
    ctx_.objects = std::make_shared<objects::FsObjectStore>(std::move(*store));
    ctx_.cwd = root_;
    ctx_.workspace_root = root_;
    ctx_.output = sink_;
  }

  // Runs ffmpeg with the arguments; the test fails when it does not exit 0.
  static void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"-v", "error", "-y"});
    auto run = common::run_process({.program = "ffmpeg", .args = args});
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_TRUE(run->status.success()) << run->err.bytes;
  }

  // A one-second clip with a test picture and a tone.
  std::filesystem::path clip(const std::string& name, const std::string& seconds = "1") {
    const auto path = root_ / name;
    std::filesystem::create_directories(path.parent_path());
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=" + seconds + ":size=160x120:rate=10", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=" + seconds, "-pix_fmt", "yuv420p", "-shortest", path.string()});
    return path;
  }

  std::filesystem::path tone(const std::string& name) {
    const auto path = root_ / name;
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=1", path.string()});
    return path;
  }

  std::filesystem::path write(const std::string& relative, const std::string& text) {
    return dir_.write(std::filesystem::path("ws") / relative, text);
  }

  // ffprobe's JSON of a file's streams, "" when it cannot read it.
  static std::string probe(const std::filesystem::path& path) {
    auto run = common::run_process(
        {.program = "ffprobe", .args = {"-v", "error", "-show_streams", "-of", "compact", path.string()}});
    return run && run->status.success() ? run->out.bytes : std::string();
  }

  vantro::testing::TempDir dir_;
  std::filesystem::path root_;
  tool_api::ToolContext ctx_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

}  // namespace vantro::media::testing
