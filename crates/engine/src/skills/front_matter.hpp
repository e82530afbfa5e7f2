#pragma once
// The YAML head of a SKILL.md: where it ends, what it names, and the keys this system reads but does not
// apply.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::engine::skills {

struct FrontMatterSplit {
  std::string_view front;  // between the opening line and the closing line's line feed
  std::string_view body;
};

// The text must open with a line of exactly "---" (CRs allowed before its LF) and hold a later "\n---".
std::optional<FrontMatterSplit> split_front_matter(std::string_view text);

struct Frontmatter {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> when_to_use;
};

// The reader's error text when the head is not one YAML mapping of the above (other keys are ignored).
[[nodiscard]] std::optional<std::string> read_front_matter(std::string_view front, Frontmatter& out);

// Descriptions of the present keys that pre-authorise tools, fork a sub-agent or change the model: each
// once, in a fixed order.
std::vector<std::string> unsupported_features(std::string_view front);

// True when the value holds a control, format or other invisible character that could hide text from the
// user while the model still reads it.
bool has_invisible_character(std::string_view value);

}  // namespace vantro::engine::skills
