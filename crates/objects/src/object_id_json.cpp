#include "vantro/objects/object_id_json.hpp"

#include <string>
#include <utility>

#include "vantro/codec/codec.hpp"
#include "vantro/objects/object_error.hpp"

namespace vantro::codec {
namespace {

template <class N>
bool read_tree(const N& n, objects::ObjectId& v, TreeContext& c) {
  std::string text;
  if (!Codec<std::string>::read(n, text, c)) return false;
  auto parsed = objects::ObjectId::from_str(text);
  if (!parsed) return c.fail(n, parsed.error().message());
  v = std::move(*parsed);
  return true;
}

}  // namespace

bool Codec<objects::ObjectId>::read(TextReader& r, ObjectId& v) {
  std::string text;
  if (!Codec<std::string>::read(r, text)) return false;
  auto parsed = ObjectId::from_str(text);
  if (parsed) {
    v = std::move(*parsed);
    return true;
  }
  r.fail_plain(parsed.error().message());
  r.fix_position();
  return false;
}

bool Codec<objects::ObjectId>::read(const BufferedValue& n, ObjectId& v, TreeContext& c) { return read_tree(n, v, c); }

bool Codec<objects::ObjectId>::read(const JsonDocument& n, ObjectId& v, TreeContext& c) { return read_tree(n, v, c); }

void Codec<objects::ObjectId>::write(JsonWriter& w, const ObjectId& v) { w.string(v.to_string()); }

}  // namespace vantro::codec
