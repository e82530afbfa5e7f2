#pragma once
// JSON form of the identifier types: a string holding the 36-character lower-case form. Reading
// takes any of the four UUID text forms; anything that is not a string is a type error.

#include <string_view>

#include "vantro/codec/fwd.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/uuid.hpp"

namespace vantro::common::id_json {

// The reading and writing behind every identifier type's codec; `kind` names the type in the error
// ("malformed SessionId: ..."). On failure `out` is left as it was.
bool read(codec::TextReader& r, Uuid& out, std::string_view kind);
bool read(const codec::BufferedValue& n, Uuid& out, codec::TreeContext& c, std::string_view kind);
bool read(const codec::JsonDocument& n, Uuid& out, codec::TreeContext& c, std::string_view kind);
void write(codec::JsonWriter& w, const Uuid& id);

}  // namespace vantro::common::id_json

template <class Tag>
struct vantro::codec::Codec<vantro::common::BasicId<Tag>> {
  using Id = vantro::common::BasicId<Tag>;

  static bool read(TextReader& r, Id& v) {
    common::Uuid u;
    if (!common::id_json::read(r, u, Id::kind)) return false;
    v = Id(u);
    return true;
  }
  static bool read(const BufferedValue& n, Id& v, TreeContext& c) {
    common::Uuid u;
    if (!common::id_json::read(n, u, c, Id::kind)) return false;
    v = Id(u);
    return true;
  }
  static bool read(const JsonDocument& n, Id& v, TreeContext& c) {
    common::Uuid u;
    if (!common::id_json::read(n, u, c, Id::kind)) return false;
    v = Id(u);
    return true;
  }
  static void write(JsonWriter& w, const Id& v) { common::id_json::write(w, v.uuid()); }
  static bool empty(const Id&) { return false; }
};
