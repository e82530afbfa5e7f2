#pragma once
// JSON form of ObjectId: a string "<algo>:<hex>". A string that does not parse is refused with the
// parse failure's text ("malformed object id: ...").

#include "vantro/codec/fwd.hpp"
#include "vantro/objects/object_id.hpp"

template <>
struct vantro::codec::Codec<vantro::objects::ObjectId> {
  using ObjectId = vantro::objects::ObjectId;

  // On failure `v` is left as it was.
  static bool read(TextReader& r, ObjectId& v);
  static bool read(const BufferedValue& n, ObjectId& v, TreeContext& c);
  static bool read(const JsonDocument& n, ObjectId& v, TreeContext& c);
  static void write(JsonWriter& w, const ObjectId& v);
  static bool empty(const ObjectId&) { return false; }
};
