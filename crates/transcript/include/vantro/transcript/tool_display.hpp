#pragma once
// Display cards of a tool result, the status shown for a finished tool call, and the display stored
// with a tool-result entry.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/error.hpp"

namespace vantro::transcript {

// How a tool call ended, as the tool reports it. Values are stored as one byte.
enum class ToolOutcome : std::uint8_t {
  Ok = 0,
  Failed = 1,
  Refused = 2,
  TimedOut = 3,
  PrecheckFailed = 4,
  Cancelled = 5,
};

// The outcome of a tool call as shown to the user.
enum class ToolStatus : std::uint8_t { Completed, Error, Denied, Timeout, Cancelled, PrecheckFailed };
constexpr auto describe(codec::tag_t<ToolStatus>) {
  return codec::unit_enum<ToolStatus>("ToolStatus", "completed", "error", "denied", "timeout", "cancelled",
                                      "precheck_failed");
}

// The name order of the statuses differs from the outcome order; this goes by meaning.
ToolStatus tool_status_of(ToolOutcome outcome);
codec::JsonDocument tool_status_to_json(ToolStatus status);

enum class DiffChange : std::uint8_t { Created, Modified, Deleted };
constexpr auto describe(codec::tag_t<DiffChange>) {
  return codec::unit_enum<DiffChange>("DiffChange", "created", "modified", "deleted");
}

struct DiffStat {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  friend bool operator==(const DiffStat&, const DiffStat&) = default;
};
constexpr auto describe(codec::tag_t<DiffStat>) {
  using namespace codec;
  return record<DiffStat>("DiffStat", required("added", &DiffStat::added), required("removed", &DiffStat::removed));
}

// One formula line of a text card; an empty label or latex is left out.
struct MathLine {
  std::string label{};
  std::string latex{};
  friend bool operator==(const MathLine&, const MathLine&) = default;
};
constexpr auto describe(codec::tag_t<MathLine>) {
  using namespace codec;
  return record<MathLine>("MathLine", omissible("label", &MathLine::label), omissible("latex", &MathLine::latex));
}

// `object` members hold the text form of an objects::ObjectId (ObjectId::to_string()); readers take
// them, and `session_id`, as plain texts, unchecked.
namespace tool_display {

struct Text {
  std::string text;
  std::vector<MathLine> math{};
  friend bool operator==(const Text&, const Text&) = default;
};
constexpr auto describe(codec::tag_t<Text>) {
  using namespace codec;
  return record<Text>("Text", required("text", &Text::text), omissible("math", &Text::math));
}

struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<codec::JsonDocument>> rows;
  std::uint64_t total_rows = 0;
  bool truncated = false;
  std::optional<std::string> object{};
  friend bool operator==(const Table&, const Table&) = default;
};
constexpr auto describe(codec::tag_t<Table>) {
  using namespace codec;
  return record<Table>("Table", required("columns", &Table::columns), required("rows", &Table::rows),
                       required("total_rows", &Table::total_rows), required("truncated", &Table::truncated),
                       omissible("object", &Table::object));
}

struct Diff {
  std::string path;
  DiffStat stat{};
  std::optional<DiffChange> change{};
  std::optional<std::string> object{};
  friend bool operator==(const Diff&, const Diff&) = default;
};
constexpr auto describe(codec::tag_t<Diff>) {
  using namespace codec;
  return record<Diff>("Diff", required("path", &Diff::path), required("stat", &Diff::stat),
                      omissible("change", &Diff::change), omissible("object", &Diff::object));
}

struct File {
  std::string path;
  std::optional<std::string> mime{};
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total_lines{};
  std::optional<std::string> object{};
  friend bool operator==(const File&, const File&) = default;
};
constexpr auto describe(codec::tag_t<File>) {
  using namespace codec;
  return record<File>("File", required("path", &File::path), omissible("mime", &File::mime),
                      required("bytes", &File::bytes), omissible("total_lines", &File::total_lines),
                      omissible("object", &File::object));
}

struct Output {
  std::string object;
  std::uint64_t total_chars = 0;
  bool truncated = false;
  friend bool operator==(const Output&, const Output&) = default;
};
constexpr auto describe(codec::tag_t<Output>) {
  using namespace codec;
  return record<Output>("Output", required("object", &Output::object), required("total_chars", &Output::total_chars),
                        required("truncated", &Output::truncated));
}

struct Agent {
  std::string agent;
  std::string session_id;
  friend bool operator==(const Agent&, const Agent&) = default;
};
constexpr auto describe(codec::tag_t<Agent>) {
  using namespace codec;
  return record<Agent>("Agent", required("agent", &Agent::agent), required("session_id", &Agent::session_id));
}

struct Widget {
  std::string object;
  std::string title;
  std::uint16_t height = 0;
  std::vector<std::string> libraries;
  friend bool operator==(const Widget&, const Widget&) = default;
};
constexpr auto describe(codec::tag_t<Widget>) {
  using namespace codec;
  return record<Widget>("Widget", required("object", &Widget::object), required("title", &Widget::title),
                        required("height", &Widget::height), required("libraries", &Widget::libraries));
}

}  // namespace tool_display

struct ToolDisplay : std::variant<tool_display::Text, tool_display::Table, tool_display::Diff, tool_display::File,
                                  tool_display::Output, tool_display::Agent, tool_display::Widget> {
  using variant::variant;

  [[nodiscard]] static std::expected<ToolDisplay, codec::RecordReadError> deserialize(const codec::JsonDocument& card);
  // One object per card, in order.
  static codec::JsonDocument serialize(std::span<const ToolDisplay> cards);
};
constexpr auto describe(codec::tag_t<ToolDisplay>) {
  using namespace codec;
  using namespace tool_display;
  return internally_tagged<ToolDisplay>("ToolDisplay", "kind", variant<Text>("text"), variant<Table>("table"),
                                        variant<Diff>("diff"), variant<File>("file"), variant<Output>("output"),
                                        variant<Agent>("agent"), variant<Widget>("widget"));
}

codec::JsonDocument string_list_to_json(std::span<const std::string> texts);

// The display stored with a tool-result entry: {"status", "cards", "duration_ms"}, all always present.
codec::JsonDocument tool_result_display(ToolOutcome outcome, std::span<const ToolDisplay> cards,
                                        std::uint64_t duration_ms);
// Its text, as to_json of tool_result_display writes it, without building the document on the way.
std::string tool_result_display_json(ToolOutcome outcome, std::span<const ToolDisplay> cards,
                                     std::uint64_t duration_ms);

}  // namespace vantro::transcript

VANTRO_CODEC_DECLARE(vantro::transcript::DiffStat);
VANTRO_CODEC_DECLARE(vantro::transcript::MathLine);
VANTRO_CODEC_DECLARE(vantro::transcript::ToolDisplay);
