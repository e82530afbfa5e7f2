#include "vantro/common/ids_json.hpp"

#include <string>

#include "vantro/codec/codec.hpp"
#include "vantro/common/id_parse_error.hpp"

namespace vantro::common::id_json {
namespace {

// The parse of a string already read; the error text is the identifier's own parse error.
bool parse(std::string_view text, Uuid& out, std::string_view kind, std::string& error) {
  if (auto u = Uuid::parse(text)) {
    out = *u;
    return true;
  }
  error = IdParseError{std::string(kind), std::string(text)}.message();
  return false;
}

template <class N>
bool read_tree(const N& n, Uuid& out, codec::TreeContext& c, std::string_view kind) {
  std::string text;
  if (!codec::Codec<std::string>::read(n, text, c)) return false;
  std::string error;
  if (parse(text, out, kind, error)) return true;
  return c.fail(n, std::move(error));
}

}  // namespace

bool read(codec::TextReader& r, Uuid& out, std::string_view kind) {
  std::string text;
  if (!codec::Codec<std::string>::read(r, text)) return false;
  std::string error;
  if (parse(text, out, kind, error)) return true;
  r.fail_plain(std::move(error));
  r.fix_position();
  return false;
}

bool read(const codec::BufferedValue& n, Uuid& out, codec::TreeContext& c, std::string_view kind) {
  return read_tree(n, out, c, kind);
}

bool read(const codec::JsonDocument& n, Uuid& out, codec::TreeContext& c, std::string_view kind) {
  return read_tree(n, out, c, kind);
}

void write(codec::JsonWriter& w, const Uuid& id) { w.string(id.to_string()); }

}  // namespace vantro::common::id_json
