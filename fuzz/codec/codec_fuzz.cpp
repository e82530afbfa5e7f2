// Feeds arbitrary bytes to the JSON text reader (tree, buffered value and declared records) and to
// the YAML reader. The first byte picks the reader; a crash or sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/codec/codec.hpp"

namespace fuzz {

namespace codec = vantro::codec;

enum class Level { Info, Warn, Error };
constexpr auto describe(codec::tag_t<Level>) { return codec::unit_enum<Level>("Level", "info", "warn", "error"); }

struct Text {
  std::string text;
  std::optional<uint32_t> size;
};
constexpr auto describe(codec::tag_t<Text>) {
  using namespace codec;
  return record<Text>("Text", required("text", &Text::text), nullable("size", &Text::size));
}
struct Empty {};
struct Part : std::variant<Text, Empty> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<Part>) {
  using namespace codec;
  return internally_tagged<Part>("Part", "type", variant<Text>("text"), unit<Empty>("empty"));
}

struct Entry {
  std::string id;
  Level level = Level::Info;
  std::vector<Part> parts;
  std::map<std::string, double> weights;
  std::pair<uint32_t, uint32_t> span{0, 0};
  codec::JsonDocument extra;
  codec::Timestamp at;
};
constexpr auto describe(codec::tag_t<Entry>) {
  using namespace codec;
  return record<Entry>("Entry", required("id", &Entry::id), defaulted("level", &Entry::level),
                       defaulted("parts", &Entry::parts), omissible("weights", &Entry::weights),
                       defaulted("span", &Entry::span), defaulted("extra", &Entry::extra), defaulted("at", &Entry::at));
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  namespace codec = vantro::codec;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  codec::RecordReadError error;
  switch (data[0] % 5) {
    case 0: {
      codec::JsonDocument doc;
      if (codec::parse_json(text, doc, error)) {
        // What was read writes back as text that reads to the same tree.
        codec::JsonDocument again;
        if (!codec::parse_json(codec::to_json(doc), again, error) ||
            !(again == doc || codec::to_json(again) == codec::to_json(doc))) {
          __builtin_trap();
        }
        (void)codec::to_json_pretty(doc);
        codec::JsonDocument copy = doc;
        if (!(copy == doc)) __builtin_trap();
        // A value taken out of the tree outlives it.
        const codec::JsonDocument* first = nullptr;
        codec::JsonDocument part;
        if (copy.is_array() && !copy.as_array().empty()) {
          first = &copy.as_array()[0];
          part = std::move(doc.as_array()[0]);
        } else if (copy.is_object() && !copy.as_object().empty()) {
          first = &copy.as_object()[0].second;
          part = std::move(doc.as_object()[0].second);
          doc.swap_remove(doc.as_object().back().first.str());
        }
        doc = codec::JsonDocument();
        if (first && codec::to_json(part) != codec::to_json(*first)) __builtin_trap();
      }
      break;
    }
    case 1: {
      codec::BufferedValue value;
      if (codec::buffer_json(text, value, error)) {
        fuzz::Entry entry;
        (void)codec::read_tree(value, entry, error);
      }
      break;
    }
    case 2: {
      fuzz::Entry entry;
      if (codec::read_json(text, entry, error)) (void)codec::write_json(entry);
      break;
    }
    case 3: {
      codec::BufferedValue value;
      (void)codec::parse_yaml(text, value, error);
      break;
    }
    case 4: {
      fuzz::Entry entry;
      if (codec::read_yaml(text, entry, error)) (void)codec::write_json(entry);
      break;
    }
  }
  return 0;
}
