// edit: replace old_string with new_string in one text file, exact match first, then ignoring white space;
// the byte-order mark and line endings of the file are kept and the file is replaced atomically.
#include <fmt/format.h>

#include <algorithm>

#include "../file_io.hpp"
#include "../file_tools.hpp"
#include "vantro/tool_api/schema.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/args/file.hpp"
#include "vantro/file_tools/edit_matching.hpp"
#include "vantro/file_tools/line_counts.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/truncation.hpp"
#include "vantro/common/utf8_bom.hpp"

namespace vantro::file_tools {
namespace {

struct Chosen {
  std::vector<ByteRange> ranges;
  std::string new_text;
};

// Occurrences that may overlap: "}\n}" is in "}\n}\n}" twice, though only once without overlap.
std::size_t overlapping_count(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  if (needle.empty()) return 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

std::optional<Chosen> choose(std::string_view text, const std::vector<EditVariant>& variants, bool allow_multiple) {
  // A candidate found in two places (an overlapping second place too) names no one place: the next
  // candidate is tried, and the white-space pass skips it, as it would find at least those places again.
  std::vector<bool> ambiguous(variants.size(), false);
  for (bool exact : {true, false}) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const EditVariant& v = variants[i];
      if (!allow_multiple && (exact ? (ambiguous[i] = overlapping_count(text, v.old_text) > 1) : ambiguous[i]))
        continue;
      auto ranges = exact ? find_exact(text, v.old_text) : find_ignoring_whitespace(text, v.old_text);
      if (ranges.size() == 1 || (!ranges.empty() && allow_multiple)) return Chosen{std::move(ranges), v.new_text};
    }
  }
  return std::nullopt;
}

// The lines that hold the chosen ranges, with the diff's context lines around them: outside it the
// file is the same before and after the edit, and the window's edges are line starts in both.
struct Window {
  std::size_t start = 0;  // at the start of a line
  std::size_t end = 0;    // after a line break, or at the end of the text
  std::size_t first_line = 0;
};

// The start of the line that holds the byte at `at`, and the end (past its line break) of that line.
std::size_t line_start(std::string_view text, std::size_t at) {
  const auto newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  return newline == std::string_view::npos ? 0 : newline + 1;
}
std::size_t line_end(std::string_view text, std::size_t at) {
  const auto newline = text.find('\n', at);
  return newline == std::string_view::npos ? text.size() : newline + 1;
}

Window window_of(std::string_view text, const std::vector<ByteRange>& ranges) {
  constexpr int kContextLines = 3;
  Window w{line_start(text, ranges.front().first), line_end(text, ranges.back().second - 1), 0};
  for (int i = 0; i < kContextLines && w.start > 0; ++i) w.start = line_start(text, w.start - 1);
  for (int i = 0; i < kContextLines && w.end < text.size(); ++i) w.end = line_end(text, w.end);
  w.first_line =
      static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(w.start), '\n'));
  return w;
}

// The window's text with every chosen range replaced.
std::string replace_ranges(std::string_view text, const Window& window, const Chosen& chosen) {
  std::string out;
  std::size_t at = window.start;
  for (auto [start, end] : chosen.ranges) {
    out.append(text.substr(at, start - at));
    out.append(chosen.new_text);
    at = end;
  }
  out.append(text.substr(at, window.end - at));
  return out;
}

class Edit final : public tool_api::BuiltinTool {
 public:
  Edit() : BuiltinTool("edit") {}

  tool_api::ToolDefinition definition() const override {
    using codec::JsonDocument;
    auto text = [](std::string_view description, bool non_empty) {
      JsonDocument p = JsonDocument::object({{"type", "string"}});
      if (non_empty) p.insert_or_assign("minLength", 1);
      p.insert_or_assign("description", std::string(description));
      return p;
    };
    return {"edit",
            "Replace a piece of text in one file. Exact matching is tried first; if that fails, differences in "
            "whitespace, line endings, and a leading UTF-8 BOM are ignored. old_string must carry enough surrounding "
            "context (roughly three lines either side) to identify one place uniquely. It must appear exactly once "
            "unless allow_multiple is set. To create a file or rewrite it wholesale, use write_file.",
            tool_api::file::object_schema(
                JsonDocument::object(
                    {{"path", tool_api::file::path_property("Absolute, or relative to the working directory")},
                     {"old_string", text("The text to replace. Exact matching is preferred; whitespace and line-ending "
                                         "differences are tolerated as a unique-match fallback",
                                         true)},
                     {"new_string", text("What to replace it with, verbatim", false)},
                     {"allow_multiple",
                      JsonDocument::object(
                          {{"type", "boolean"}, {"description", "Replace every occurrence; default false"}})}}),
                tool_api::file::string_list({"path", "old_string", "new_string"}))};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::file::edit::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    auto resolved = tool_api::require_path_arg(context, "path", args->path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const std::string shown = resolved->string();
    if (args->old_string == args->new_string) {
      return tool_api::ToolOutput::failed_text(
          "old_string and new_string are identical, so there is nothing to change");
    }
    if (args->old_string.empty()) {
      return tool_api::ToolOutput::failed_text(
          "old_string is empty; give the text to replace, or use write_file to create a file");
    }
    auto spot = open_file_spot(context, args->path, /*create_folders=*/false);
    if (!spot) {
      const std::string slash = spot.error().is_trailing_slash() ? "/" : "";
      return tool_api::ToolOutput::failed(fmt::format("cannot read {}{}: {}", shown, slash, spot.error().reason()));
    }
    auto locked = read_locked(*spot);
    if (!locked) return tool_api::ToolOutput::failed(fmt::format("cannot read {}: {}", shown, locked.error().reason()));
    const std::string* bytes = &locked->bytes;
    if (common::first_invalid_utf8(*bytes)) {
      return tool_api::ToolOutput::failed(fmt::format("{} is not UTF-8 text; edit cannot change it", shown));
    }
    bool bom = bytes->starts_with(common::kUtf8Bom);
    std::string_view text = std::string_view(*bytes).substr(bom ? 3 : 0);

    auto variants = build_edit_variants(text, args->old_string, args->new_string);
    auto chosen = choose(text, variants, args->allow_multiple);
    if (!chosen) return miss(text, variants, args->old_string, shown);
    // Only the lines around the matches change: the rest of the file is written from the bytes as read, and
    // the counts and the diff are those of the changed window, so a large file is held once, not thrice.
    const Window window = window_of(text, chosen->ranges);
    const std::string_view old_part = text.substr(window.start, window.end - window.start);
    const std::string new_part = replace_ranges(text, window, *chosen);
    if (new_part == old_part) {
      return tool_api::ToolOutput::failed_text(
          "the matched text already has the requested replacement, so there is nothing to change");
    }
    const std::string_view pieces[] = {bom ? common::kUtf8Bom : std::string_view(), text.substr(0, window.start),
                                       new_part, text.substr(window.end)};
    if (auto written = replace_locked(*locked, *spot, pieces); !written) {
      return tool_api::ToolOutput::failed(fmt::format("cannot write {}: {}", shown, written.error().reason()));
    }

    LineCounts counts = count_changed_lines(old_part, new_part);
    std::size_t n = chosen->ranges.size();
    std::string summary = fmt::format("edited {} ({} occurrence{} replaced, +{} -{})", shown, n, n == 1 ? "" : "s",
                                      counts.added, counts.removed);
    auto diff = tool_api::truncate_long_output(context, transcript::ObjectRole::Diff, shown,
                                               unified_edit_diff(old_part, new_part, shown, window.first_line),
                                               tool_api::TruncationHint::ReadRange);
    if (!diff) return std::unexpected(tool_api::ToolError(std::move(diff.error())));
    tool_api::ToolOutput out = tool_api::ToolOutput::from_string(summary + "\n\n" + diff->text);
    std::string object = diff->object.object_id.to_string();
    return std::move(out)
        .push_object(std::move(diff->object))
        .push_display(transcript::tool_display::Diff{
            shown, {counts.added, counts.removed}, transcript::DiffChange::Modified, std::move(object)});
  }

 private:
  static tool_api::ToolOutput miss(std::string_view text, const std::vector<EditVariant>& variants,
                                   std::string_view old_string, const std::string& shown) {
    std::size_t most = 0;
    for (const EditVariant& v : variants) {
      auto counts = count_edit_matches(text, v);
      most = std::max({most, counts.exact, counts.ignoring_whitespace, overlapping_count(text, v.old_text)});
    }
    if (most >= 2) {
      return tool_api::ToolOutput::failed(fmt::format(
          "old_string occurs {} times in {}, and exactly one is required. Add surrounding context to identify a single "
          "place, or set allow_multiple to replace all {}.",
          most, shown, most));
    }
    return tool_api::ToolOutput::failed(
        fmt::format("old_string does not occur in {}.{} Re-read the file and copy the current "
                    "text exactly.",
                    shown, edit_miss_hint(text, old_string)));
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_edit() { return std::make_shared<Edit>(); }

}  // namespace vantro::file_tools
