#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vantro::config {

// A text setting. In the YAML documents a text field takes any scalar as its text: a number,
// a boolean, "~" or an empty value become the text as written.
struct Text : std::string {
  using std::string::string;
  Text() = default;
  Text(const std::string& s) : std::string(s) {}
  Text(std::string&& s) noexcept : std::string(std::move(s)) {}
  Text(std::string_view s) : std::string(s) {}
};

}  // namespace vantro::config
