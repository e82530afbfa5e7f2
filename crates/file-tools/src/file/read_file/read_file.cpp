// read_file: one UTF-8 text file, whole or as a window of at most 2000 lines, with a file card.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "limits.hpp"
#include "../file_io.hpp"
#include "../file_tools.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/tool_api/schema.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/args/file.hpp"
#include "vantro/file_tools/read_file.hpp"
#include "vantro/tool_api/read_path.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/truncation.hpp"

namespace vantro::file_tools {
namespace {

struct MimeEntry {
  std::string_view ext;
  std::string_view mime;
};
constexpr std::array<MimeEntry, 30> kMimeTable{{
    {"rs", "text/rust"},
    {"ts", "text/typescript"},
    {"tsx", "text/typescript"},
    {"js", "text/javascript"},
    {"jsx", "text/javascript"},
    {"mjs", "text/javascript"},
    {"py", "text/x-python"},
    {"go", "text/x-go"},
    {"java", "text/x-java"},
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"sh", "text/x-shellscript"},
    {"bash", "text/x-shellscript"},
    {"zsh", "text/x-shellscript"},
    {"json", "application/json"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"toml", "application/toml"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"sql", "application/sql"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
}};

// Line starts; a last piece without "\n" is a line when not empty.
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t start = 0; start < text.size();) {
    starts.push_back(start);
    std::size_t end = text.find('\n', start);
    start = end == std::string_view::npos ? text.size() : end + 1;
  }
  return starts;
}

class ReadFile final : public tool_api::BuiltinTool {
 public:
  ReadFile() : BuiltinTool("read_file") {}

  tool_api::ToolDefinition definition() const override {
    using codec::JsonDocument;
    auto line = [](std::string_view description) {
      return JsonDocument::object({{"type", "integer"}, {"minimum", 1}, {"description", std::string(description)}});
    };
    return {"read_file",
            "Read a file. For large files use start_line / end_line to read selectively rather than pulling in the "
            "whole thing.",
            tool_api::file::object_schema(
                JsonDocument::object(
                    {{"path", tool_api::file::path_property("Absolute, or relative to the working directory")},
                     {"start_line", line("First line, inclusive, 1-based")},
                     {"end_line", line("Last line, inclusive")}}),
                tool_api::file::string_list({"path"}))};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::file::read_file::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    auto path = tool_api::require_path_arg(context, "path", args->path);
    if (!path) return std::unexpected(std::move(path.error()));
    // Opened once beneath the workspace and read only through the descriptor: a link swapped in after the
    // permission decision cannot lead the read elsewhere.
    auto opened = tool_api::open_for_reading(context, args->path, tool_api::ReadKind::file);
    if (!opened)
      return tool_api::ToolOutput::failed(fmt::format("cannot read {}: {}", path->string(), opened.error().reason()));
    if (struct stat st{}; ::fstat(opened->fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                          static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) {
      return tool_api::ToolOutput::failed(fmt::format("{} is too large to read ({} bytes; the limit is {} bytes)",
                                                      path->string(), st.st_size, kMaxReadBytes));
    }
    auto bytes = read_whole_file(opened->fd.get());
    if (!bytes)
      return tool_api::ToolOutput::failed(fmt::format("cannot read {}: {}", path->string(), error_text(bytes.error())));
    auto mime = text_mime_for_path(args->path);
    transcript::tool_display::File card{path->string(), mime ? std::optional(std::string(*mime)) : std::nullopt,
                                        bytes->size()};
    if (common::first_invalid_utf8(*bytes)) {
      return tool_api::ToolOutput::failed(
                 fmt::format("{} looks like a binary file ({} bytes); not read", path->string(), bytes->size()))
          .push_display(card);
    }
    auto starts = line_starts(*bytes);
    const std::uint64_t total = starts.size();
    std::uint64_t start = std::max<std::uint64_t>(args->start_line.value_or(1), 1);
    if (total > 0 && start > total) {
      return tool_api::ToolOutput::failed(
          fmt::format("start_line ({}) is past the end of {}, which has {} lines", start, path->string(), total));
    }
    std::uint64_t stop = std::max<std::uint64_t>(total, 1);
    if (args->end_line) {
      std::uint64_t end = std::max<std::uint64_t>(*args->end_line, 1);
      if (end < start)
        return tool_api::ToolOutput::failed(fmt::format("start_line ({}) is greater than end_line ({})", start, end));
      stop = std::min(end, stop);
    }
    std::uint64_t limit_end = start + kMaxLinesPerRead - 1;
    std::uint64_t shown_end = std::min(stop, limit_end);
    std::string_view body;
    if (total > 0) {
      std::size_t from = starts[start - 1];
      std::size_t to = shown_end >= total ? bytes->size() : starts[shown_end];
      body = std::string_view(*bytes).substr(from, to - from);
    }
    // The window goes through the character limit too, so 2000 very long lines cannot flood the context.
    auto out = tool_api::text_output_limited(context, body, tool_api::TruncationHint::ReadRange);
    if (!out) return out;
    if (limit_end < stop) {
      auto& text = std::get<tool_api::ToolContent::Text>(out->content.front().value).text;
      text +=
          fmt::format("\n\n[showing lines {}-{} of {}, the {}-line limit for one read. Continue with start_line {}.]",
                      start, shown_end, total, kMaxLinesPerRead, shown_end + 1);
    }
    card.total_lines = total;
    for (const tool_api::ObjectRef& ref : out->objects) {
      if (ref.role == transcript::ObjectRole::Output) {
        card.object = ref.object_id.to_string();
        break;
      }
    }
    out->displays = {transcript::ToolDisplay(std::move(card))};
    return out;
  }
};

}  // namespace

std::optional<std::string_view> text_mime_for_path(std::string_view path) {
  // The extension of the last component only, so "dir.v2/README" has none.
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  const std::string ext = common::ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  if (ext.size() != 2 && ext.size() != 3 && ext.size() != 4 && ext.size() != 8) return std::nullopt;
  for (const auto& entry : kMimeTable) {
    if (entry.ext == ext) return entry.mime;
  }
  return std::nullopt;
}

std::shared_ptr<const tool_api::Tool> make_read_file() { return std::make_shared<ReadFile>(); }

}  // namespace vantro::file_tools
