#pragma once
// WireName: a key, tag or variant name of a declared record or union, with its JSON text prepared when the
// declaration is compiled. The writer copies `,"name":` (or the part of it it needs) in one piece instead of
// escaping the name for every value it writes. Wherever a std::string_view is wanted it is the name itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantro::codec {

class WireName {
 public:
  // Room for the prepared text; a longer name, or one that needs an escape, is written the usual way.
  static constexpr std::size_t kRoom = 32;

  constexpr WireName() = default;
  // Implicit: declarations hand their names over as views.
  constexpr WireName(std::string_view name) : name_(name) {  // NOLINT(google-explicit-constructor)
    if (name.size() + 4 > kRoom) return;
    for (const char c : name) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') return;
    }
    piece_[0] = ',';
    piece_[1] = '"';
    for (std::size_t i = 0; i < name.size(); ++i) piece_[i + 2] = name[i];
    piece_[name.size() + 2] = '"';
    piece_[name.size() + 3] = ':';
    piece_size_ = static_cast<std::uint8_t>(name.size() + 4);
  }

  constexpr operator std::string_view() const { return name_; }  // NOLINT(google-explicit-constructor)
  constexpr std::string_view name() const { return name_; }
  // `,"name":`, or empty when the name is not prepared.
  constexpr std::string_view piece() const { return {piece_, piece_size_}; }

 private:
  std::string_view name_;
  char piece_[kRoom] = {};
  std::uint8_t piece_size_ = 0;
};

}  // namespace vantro::codec
