#include "vantro/tool_api/truncation.hpp"

#include <fmt/format.h>

#include <vector>

#include "vantro/objects/object_store.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::tool_api {
namespace {

struct Line {
  std::string_view text;
  std::size_t chars;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(start, end - start);
    lines.push_back({line, char_count(line)});
    start = end;
  }
  return lines;
}

// Head, marker and tail of a text of n characters over the limit j.
std::string cut_text(std::string_view text, std::size_t n, std::uint64_t j, TruncationHint hint) {
  const std::uint64_t head_budget = j / 3;
  const std::uint64_t tail_budget = j - head_budget;
  std::vector<Line> lines = split_lines(text);
  const std::size_t count = lines.size();

  std::size_t h = 0;
  std::uint64_t head_chars = 0;
  while (h < count && head_chars + lines[h].chars <= head_budget) head_chars += lines[h++].chars;
  std::size_t t = count;
  std::uint64_t tail_chars = 0;
  while (t > h && tail_chars + lines[t - 1].chars <= tail_budget) tail_chars += lines[--t].chars;

  std::string_view head;
  std::string_view tail;
  std::string description;
  std::uint64_t omitted = 0;
  if (h > 0 || t < count) {
    // Lines are views into `text`, so the kept runs are contiguous slices of it.
    std::size_t head_bytes = 0;
    for (std::size_t i = 0; i < h; ++i) head_bytes += lines[i].text.size();
    std::size_t tail_bytes = 0;
    for (std::size_t i = t; i < count; ++i) tail_bytes += lines[i].text.size();
    head = text.substr(0, head_bytes);
    tail = text.substr(text.size() - tail_bytes);
    description =
        h + 1 == t ? fmt::format("line {} of {}", h + 1, count) : fmt::format("lines {}-{} of {}", h + 1, t, count);
    omitted = n - head_chars - tail_chars;
  } else {
    std::uint64_t head_take = std::min<std::uint64_t>(head_budget, n);
    std::uint64_t tail_take = std::min<std::uint64_t>(tail_budget, n);
    head = text.substr(0, char_prefix_bytes(text, head_take));
    std::size_t tail_start = char_prefix_bytes(text, n - tail_take);
    tail = text.substr(tail_start);
    description = "a single line too long to show whole was cut";
    omitted = n > head_take + tail_take ? n - head_take - tail_take : 0;
  }
  return fmt::format("{}\n\n\u2026 {} omitted here ({} characters; the start and the end are kept). {} \u2026\n\n{}",
                     head, description, omitted, truncation_sentence(hint), tail);
}

}  // namespace

std::string_view truncation_sentence(TruncationHint hint) {
  switch (hint) {
    case TruncationHint::ReadRange:
      return "Read the omitted range with read_file's start_line and end_line, in pieces if it is long.";
    case TruncationHint::NarrowRequest:
      return "To see more, ask for less: a more specific pattern, a narrower path, or a smaller limit.";
    case TruncationHint::FilterAtSource:
      return "To see the middle, re-run with the filtering at the source \u2014 pipe through grep, head or tail so "
             "only what you need comes back.";
    case TruncationHint::NotRetrievable: return "The omitted part is not retrievable.";
  }
  return "The omitted part is not retrievable.";
}

std::expected<TruncatedText, objects::ObjectError> truncate_long_output(const ToolContext& context, ObjectRole role,
                                                                        std::optional<std::string> ref_key,
                                                                        std::string_view text, TruncationHint hint) {
  if (!context.objects) return std::unexpected(objects::ObjectError::io_text("no object store in this run"));
  auto id = context.objects->put(text);
  if (!id) return std::unexpected(std::move(id.error()));
  const std::size_t n = char_count(text);
  const std::uint64_t limit = context.max_result_chars;
  const bool truncated = n > limit;
  std::string shown = truncated ? cut_text(text, n, limit, hint) : std::string(text);
  return TruncatedText{
      ToolDisplay(transcript::tool_display::Output{id->to_string(), n, truncated}),
      std::move(shown),
      ObjectRef{*id, std::move(ref_key), role},
  };
}

std::expected<ToolOutput, ToolError> text_output_limited(const ToolContext& context, std::string_view text,
                                                         TruncationHint hint) {
  if (char_count(text) <= context.max_result_chars) return ToolOutput::text(text);
  auto cut = truncate_long_output(context, ObjectRole::Output, std::nullopt, text, hint);
  if (!cut) return std::unexpected(ToolError(std::move(cut.error())));
  return ToolOutput::from_truncated(std::move(*cut));
}

std::expected<AttachedFileParts, objects::ObjectError> store_output_bytes(const ToolContext& context,
                                                                          std::string_view name,
                                                                          std::string_view mime_type,
                                                                          std::string_view bytes) {
  if (!context.objects) return std::unexpected(objects::ObjectError::io_text("no object store in this run"));
  auto id = context.objects->put(bytes);
  if (!id) return std::unexpected(std::move(id.error()));
  return attached_file_parts(*id, name, mime_type, bytes.size());
}

std::expected<AttachedFileParts, objects::ObjectError> store_output_file(const ToolContext& context,
                                                                         std::string_view name,
                                                                         std::string_view mime_type,
                                                                         const std::filesystem::path& source) {
  if (!context.objects) return std::unexpected(objects::ObjectError::io_text("no object store in this run"));
  auto id = context.objects->put_stream(source);
  if (!id) return std::unexpected(std::move(id.error()));
  auto size = context.objects->size(*id);
  if (!size) return std::unexpected(std::move(size.error()));
  return attached_file_parts(*id, name, mime_type, *size);
}

}  // namespace vantro::tool_api
