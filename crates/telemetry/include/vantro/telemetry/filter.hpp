#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/telemetry/level.hpp"

namespace vantro::telemetry {

// One directive of a filter expression; an empty target is the default for every target.
struct Directive {
  std::string target;
  MaxLevel level;

  bool operator==(const Directive&) const = default;
};

// Which events pass: the directive with the longest target that prefixes the event's target decides
// (a later directive wins a tie); an event that no directive covers is dropped.
class Filter {
 public:
  // Comma-separated directives, each a level word or `target=level`; blanks around them and empty
  // directives are ignored. Nothing when the expression is not valid or holds no directive.
  static std::optional<Filter> parse(std::string_view expression);

  // The program's own targets at `level`, everything else at warn.
  static Filter for_level(MaxLevel level);

  bool enabled(Level level, std::string_view target) const;

  std::span<const Directive> directives() const { return directives_; }

 private:
  explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  std::vector<Directive> directives_;
};

}  // namespace vantro::telemetry
