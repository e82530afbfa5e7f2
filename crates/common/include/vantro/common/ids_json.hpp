#pragma once
// JSON form of the identifier types: a string holding the 36-character lower-case form. Reading
// takes any of the four UUID text forms; anything that is not a string is a type error.

#include <string>

#include "vantro/codec/codec.hpp"
#include "vantro/common/ids.hpp"

template <class Tag>
struct vantro::codec::Codec<vantro::common::BasicId<Tag>> {
  using Id = vantro::common::BasicId<Tag>;

  static bool read(TextReader& r, Id& v) {
    std::string text;
    if (!Codec<std::string>::read(r, text)) return false;
    auto parsed = Id::from_str(text);
    if (parsed) {
      v = *parsed;
      return true;
    }
    r.fail_plain(parsed.error().message());
    r.fix_position();
    return false;
  }
  template <class N>
  static bool read(const N& n, Id& v, TreeContext& c) {
    std::string text;
    if (!Codec<std::string>::read(n, text, c)) return false;
    auto parsed = Id::from_str(text);
    if (!parsed) return c.fail(n, parsed.error().message());
    v = *parsed;
    return true;
  }
  static void write(JsonWriter& w, const Id& v) { w.string(v.to_string()); }
  static bool empty(const Id&) { return false; }
};
