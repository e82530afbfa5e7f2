#pragma once
// Small declared records, unions and enumerations that the tests read and write.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/codec.hpp"

namespace fixture {

namespace codec = vantro::codec;

struct ToolStats {
  uint32_t total = 0, succeeded = 0, failed = 0, denied = 0, timed_out = 0, cancelled = 0;
  bool operator==(const ToolStats&) const = default;
};
constexpr auto describe(codec::tag_t<ToolStats>) {
  using namespace codec;
  return record<ToolStats>("ToolStats", required("total", &ToolStats::total),
                           required("succeeded", &ToolStats::succeeded), required("failed", &ToolStats::failed),
                           required("denied", &ToolStats::denied), required("timed_out", &ToolStats::timed_out),
                           required("cancelled", &ToolStats::cancelled));
}

struct ToolInfo {
  std::string name, description, source;
  bool available = false;
  std::optional<std::string> runtime_group;
  bool operator==(const ToolInfo&) const = default;
};
constexpr auto describe(codec::tag_t<ToolInfo>) {
  using namespace codec;
  return record<ToolInfo>("ToolInfo", required("name", &ToolInfo::name),
                          required("description", &ToolInfo::description), required("source", &ToolInfo::source),
                          required("available", &ToolInfo::available),
                          defaulted("runtime_group", &ToolInfo::runtime_group));
}

struct LogConfig {
  std::string level = "info";
  bool to_file = true;
  bool operator==(const LogConfig&) const = default;
};
constexpr auto describe(codec::tag_t<LogConfig>) {
  using namespace codec;
  return record<LogConfig>("LogConfig", defaulted("level", &LogConfig::level),
                           defaulted("to_file", &LogConfig::to_file))
      .refuse_unknown_keys();
}

struct AutoTitle {
  bool enabled = true;
  uint64_t max_chars = 30;
  uint64_t source_chars = 600;
  bool operator==(const AutoTitle&) const = default;
};
constexpr auto describe(codec::tag_t<AutoTitle>) {
  using namespace codec;
  return record<AutoTitle>("AutoTitle", defaulted("enabled", &AutoTitle::enabled),
                           defaulted("max_chars", &AutoTitle::max_chars).width_name("usize"),
                           defaulted("source_chars", &AutoTitle::source_chars).width_name("usize"))
      .refuse_unknown_keys();
}

// A defaulted field before a required one, and an optional one that needs its array element.
struct Pager {
  uint32_t page = 1;
  std::string query;
  std::optional<std::string> cursor;
  bool operator==(const Pager&) const = default;
};
constexpr auto describe(codec::tag_t<Pager>) {
  using namespace codec;
  return record<Pager>("Pager", defaulted("page", &Pager::page), required("query", &Pager::query),
                       nullable("cursor", &Pager::cursor));
}

enum class QuotaPeriod { Day, Week, Month };
constexpr auto describe(codec::tag_t<QuotaPeriod>) {
  return codec::unit_enum<QuotaPeriod>("QuotaPeriod", "day", "week", "month");
}
enum class WeekStart { Mon, Sun };
constexpr auto describe(codec::tag_t<WeekStart>) { return codec::unit_enum<WeekStart>("WeekStart", "mon", "sun"); }

struct Calendar {
  QuotaPeriod period = QuotaPeriod::Day;
  std::string timezone = "UTC";
  WeekStart week_start = WeekStart::Mon;
  uint8_t anchor_day = 1;
  bool operator==(const Calendar&) const = default;
};
constexpr auto describe(codec::tag_t<Calendar>) {
  using namespace codec;
  return record<Calendar>("Calendar", required("period", &Calendar::period), defaulted("timezone", &Calendar::timezone),
                          defaulted("week_start", &Calendar::week_start),
                          defaulted("anchor_day", &Calendar::anchor_day));
}
struct Rolling {
  uint32_t hours = 0;
  bool operator==(const Rolling&) const = default;
};
constexpr auto describe(codec::tag_t<Rolling>) {
  return codec::record<Rolling>("Rolling", codec::required("hours", &Rolling::hours));
}
struct QuotaWindow : std::variant<Calendar, Rolling> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<QuotaWindow>) {
  return codec::internally_tagged<QuotaWindow>("QuotaWindow", "kind", codec::variant<Calendar>("calendar"),
                                               codec::variant<Rolling>("rolling"));
}

// Three variants: a struct variant of one field, a unit variant, a wrapped record.
struct TextPart {
  std::string text;
  bool operator==(const TextPart&) const = default;
};
constexpr auto describe(codec::tag_t<TextPart>) {
  return codec::record<TextPart>("Text", codec::required("text", &TextPart::text));
}
struct Reasoning {
  bool operator==(const Reasoning&) const = default;
};
struct ToolCall {
  std::string id;
  std::string name;
  bool operator==(const ToolCall&) const = default;
};
constexpr auto describe(codec::tag_t<ToolCall>) {
  using namespace codec;
  return record<ToolCall>("ToolCall", required("id", &ToolCall::id), required("name", &ToolCall::name));
}
struct BlockFinal : std::variant<Reasoning, TextPart, ToolCall> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<BlockFinal>) {
  using namespace codec;
  return internally_tagged<BlockFinal>("BlockFinal", "type", unit<Reasoning>("reasoning"), variant<TextPart>("text"),
                                       wrapped<ToolCall>("tool_call"));
}

// Externally tagged: a unit variant and one carrying a value.
struct Completed {
  bool operator==(const Completed&) const = default;
};
struct Incomplete {
  std::string reason;
  bool operator==(const Incomplete&) const = default;
};
struct TurnStatus : std::variant<Completed, Incomplete> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<TurnStatus>) {
  using namespace codec;
  return externally_tagged<TurnStatus>("TurnStatus", unit<Completed>("completed"),
                                       newtype<Incomplete>("incomplete", &Incomplete::reason));
}

// Adjacently tagged.
struct TextValue {
  std::string value;
  bool operator==(const TextValue&) const = default;
};
struct NumberValue {
  double value = 0;
  bool operator==(const NumberValue&) const = default;
};
struct Cleared {
  bool operator==(const Cleared&) const = default;
};
struct FieldValue : std::variant<TextValue, NumberValue, Cleared> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<FieldValue>) {
  using namespace codec;
  return adjacently_tagged<FieldValue>("FieldValue", "kind", "value", newtype<TextValue>("text", &TextValue::value),
                                       newtype<NumberValue>("number", &NumberValue::value), unit<Cleared>("cleared"));
}

// Every writer rule and value type, for round trips.
struct Everything {
  std::string id;
  std::optional<std::string> note;  // written as null when absent
  std::optional<uint64_t> size;     // left out when absent
  bool flag = false;                // left out when false
  uint32_t count = 0;               // left out when 0
  std::string label;                // left out when empty
  std::vector<std::string> tags;    // left out when empty
  std::map<std::string, int64_t> weights;
  double ratio = 0;
  float compact = 0;
  std::pair<uint32_t, uint32_t> replaces{0, 0};
  codec::JsonDocument extra;
  QuotaWindow window = Rolling{1};
  TurnStatus status = Completed{};
  std::vector<BlockFinal> blocks;
  FieldValue value = Cleared{};
  bool operator==(const Everything&) const = default;
};
constexpr auto describe(codec::tag_t<Everything>) {
  using namespace codec;
  using E = Everything;
  return record<E>("Everything", required("id", &E::id), nullable("note", &E::note), omissible("size", &E::size),
                   omissible("flag", &E::flag), omissible("count", &E::count), omissible("label", &E::label),
                   omissible("tags", &E::tags), defaulted("weights", &E::weights), defaulted("ratio", &E::ratio),
                   defaulted("compact", &E::compact), defaulted("replaces", &E::replaces),
                   defaulted("extra", &E::extra), defaulted("window", &E::window), defaulted("status", &E::status),
                   defaulted("blocks", &E::blocks), defaulted("value", &E::value));
}

// Optional integers whose width is named in error texts.
struct LineRange {
  std::optional<uint64_t> start;
  std::optional<uint64_t> end;
  bool operator==(const LineRange&) const = default;
};
constexpr auto describe(codec::tag_t<LineRange>) {
  using namespace codec;
  return record<LineRange>("LineRange", nullable("start", &LineRange::start).width_name("usize"),
                           defaulted("end", &LineRange::end));
}

// Records without fields.
struct NoFields {
  bool operator==(const NoFields&) const = default;
};
constexpr auto describe(codec::tag_t<NoFields>) { return codec::record<NoFields>("NoFields"); }
struct Closed {
  bool operator==(const Closed&) const = default;
};
constexpr auto describe(codec::tag_t<Closed>) { return codec::record<Closed>("Closed").refuse_unknown_keys(); }

}  // namespace fixture
