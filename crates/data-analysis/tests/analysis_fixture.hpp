#pragma once
// Runs the analysis worker on small files written into a temporary folder, with requests given as JSON.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "vantro/codec/writer.hpp"
#include "vantro/data_analysis/analysis.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "vantro/tool_api/parse_args.hpp"
#include "vantro/tool_api/services.hpp"

namespace vantro::data_analysis::testing {

class Lines final : public tool_api::OutputSink {
 public:
  void emit(tool_api::OutputStream, std::string_view text) const override { lines.emplace_back(text); }
  mutable std::vector<std::string> lines;
};

class AnalysisTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The worker's outcome for a request; `path` in the request names a file of the folder.
  AnalysisOutcome run(const std::string& request) {
    auto args = tool_api::parse_tool_args<Args>(request);
    EXPECT_TRUE(args) << request << ": " << (args ? "" : args.error().message());
    if (!args) return std::unexpected(std::string("bad request"));
    return run_analysis(*args, dir_.path() / args->path, output(), stop_.get_token(), sink_);
  }

  // The answer as compact JSON, or "error: " and the message.
  std::string answer(const std::string& request) {
    auto out = run(request);
    if (!out) return "error: " + out.error();
    return codec::to_json(out->value);
  }

  std::filesystem::path output() const { return dir_.path() / "out.export"; }

  vantro::testing::TempDir dir_;
  std::stop_source stop_;
  std::shared_ptr<Lines> sink_ = std::make_shared<Lines>();
};

}  // namespace vantro::data_analysis::testing
