#pragma once
// The worker side of data_analyze: checks a request, opens the table and runs one operation on it.
// Every failure is a one-line message for the model; nothing is thrown.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "vantro/codec/document.hpp"
#include "vantro/tool_api/args/compute.hpp"

namespace vantro::tool_api {
class OutputSink;
}

namespace vantro::data_analysis {

using Args = tool_api::compute::data_analyze::Args;

// A file an operation made: the chart's bytes in memory, or the export written at the output path.
struct AnalysisFile {
  std::string name;
  std::string mime;
  std::variant<std::string, std::filesystem::path> content;
};

struct AnalysisResult {
  std::optional<AnalysisFile> file;
  codec::JsonDocument value;
};

using AnalysisOutcome = std::expected<AnalysisResult, std::string>;

// Tests the arguments, opens `source` by its extension, resolves the filters and dispatches. Only a
// transform writes, and only to `output` (which the caller created empty and owns).
AnalysisOutcome run_analysis(const Args& args, const std::filesystem::path& source, const std::filesystem::path& output,
                             std::stop_token cancel, std::shared_ptr<const tool_api::OutputSink> progress);

}  // namespace vantro::data_analysis
