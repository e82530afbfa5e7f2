// The data_analyze tool: checks the call, runs the analysis, and turns its answer and file into the
// output. An export is written in a private folder made for the call and removed with it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <expected>

#include "vantro/codec/writer.hpp"
#include "vantro/data_analysis/analysis.hpp"
#include "vantro/data_analysis/table.hpp"
#include "vantro/data_analysis/tool.hpp"
#include "vantro/tool_api/parse_args.hpp"
#include "vantro/tool_api/read_path.hpp"
#include "vantro/tool_api/temp_folder.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/truncation.hpp"

namespace vantro::data_analysis {
namespace {

using tool_api::ToolError;
using tool_api::ToolOutput;

constexpr std::uint64_t kDelimitedLimit = 4294967296ULL;
constexpr std::uint64_t kWorkbookLimit = 134217728ULL;

void progress(const tool_api::ToolContext& context, std::string_view line) {
  if (!line.empty()) context.emit(tool_api::OutputStream::Progress, line);
}

// A name in the call's folder, with the source's extension, for the file held open by `fd`: its /proc
// entry opens that very file again, so the readers never walk the source's path, which a link swapped in
// after the permission decision could lead elsewhere.
std::expected<std::filesystem::path, std::string> held_input(const std::filesystem::path& folder, int fd,
                                                             const std::string& ext) {
  // The link's name must fit in a folder entry.
  std::filesystem::path link = folder / (ext.empty() || ext.size() > 200 ? std::string("input") : "input." + ext);
  const std::string target = "/proc/self/fd/" + std::to_string(fd);
  if (::symlink(target.c_str(), link.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return link;
}

std::string output_name(std::string_view call_id, const Args& args) {
  std::string id(call_id);
  for (char& c : id)
    if (c == '/' || c == '\\' || c == ':') c = '-';
  const bool xlsx = args.output_format && *args.output_format == "xlsx";
  return "vantro-data-analyze-" + id + (xlsx ? ".xlsx" : ".csv");
}

class DataAnalyzeTool final : public tool_api::BuiltinTool {
 public:
  DataAnalyzeTool() : BuiltinTool("data_analyze") {}

  tool_api::ToolDefinition definition() const override { return data_analyze_definition(); }
  std::optional<tool_api::DeferredGuidance> guidance() const override { return data_analyze_guidance(); }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args_guided<Args>(arguments, data_analyze_guidance());
    if (!args) return std::unexpected(std::move(args.error()));
    auto source = tool_api::require_path_arg(context, "path", args->path);
    if (!source) return std::unexpected(std::move(source.error()));
    // Opened once beneath the workspace; the readers reach that very file through the call's folder.
    auto opened = tool_api::open_for_reading(context, args->path, tool_api::ReadKind::file);
    if (!opened)
      return ToolOutput::failed("cannot access data file " + source->string() + ": " + opened.error().reason());
    struct stat st {};
    if (::fstat(opened->fd.get(), &st) != 0)
      return ToolOutput::failed("cannot access data file " + source->string() + ": " + std::strerror(errno));
    // A pipe or a device (/dev/zero) has no size to judge and may never end; a pipe without a writer
    // would hold the call at open.
    if (!S_ISREG(st.st_mode))
      return ToolOutput::failed("cannot access data file " + source->string() + ": not a regular file");
    const std::string ext = lowercase_extension(*source);
    const std::uint64_t limit = ext == "csv" || ext == "tsv" || ext == "tab" ? kDelimitedLimit : kWorkbookLimit;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit)
      return ToolOutput::failed("data file is " + std::to_string(size) +
                                " bytes; the per-call limit for this format is " + std::to_string(limit) + " bytes");
    if (context.cancel.stop_requested())
      return ToolOutput::cancelled_text("data analysis cancelled before reading the file");
    progress(context, "Reading · " + source->string() + "\n");
    const std::string operation = args->operation;
    // The export is written where no other call or user can plant, read or replace it.
    auto folder = tool_api::TempFolder::create("vantro-data-analyze");
    if (!folder) return std::unexpected(std::move(folder.error()));
    const std::filesystem::path output = folder->path() / output_name(context.call_id, *args);
    auto input = held_input(folder->path(), opened->fd.get(), ext);
    if (!input) return std::unexpected(ToolError::failed("cannot hand the data file to its reader: " + input.error()));

    AnalysisOutcome outcome;
    try {
      outcome = run_analysis(*args, *input, output, context.cancel, context.output);
    } catch (const std::exception& e) {
      return std::unexpected(ToolError::failed(std::string("data analysis worker failed: ") + e.what()));
    }
    if (!outcome) {
      if (context.cancel.stop_requested()) return ToolOutput::cancelled(std::move(outcome.error()));
      progress(context, "Failed · " + outcome.error() + "\n");
      return ToolOutput::failed(std::move(outcome.error()));
    }
    progress(context, "Completed · " + operation + "\n");
    // The operations bound their rows; a wide table can still make a long answer, which is cut to the
    // model's budget with the whole text stored.
    auto out = tool_api::text_output_limited(context, codec::to_json_pretty(outcome->value),
                                             tool_api::TruncationHint::NarrowRequest);
    if (!out) return std::unexpected(std::move(out.error()));
    if (!outcome->file) return out;
    const AnalysisFile& file = *outcome->file;
    auto parts =
        std::holds_alternative<std::string>(file.content)
            ? tool_api::store_output_bytes(context, file.name, file.mime, std::get<std::string>(file.content))
            : tool_api::store_output_file(context, file.name, file.mime, std::get<std::filesystem::path>(file.content));
    if (!parts) return std::unexpected(ToolError(std::move(parts.error())));
    return std::move(*out).attach_file(std::move(*parts));
  }
};

}  // namespace

tool_api::ToolList data_analysis_tools() { return {std::make_shared<DataAnalyzeTool>()}; }

}  // namespace vantro::data_analysis
