#include "vantro/codec/variant_name.hpp"

#include <string>

namespace vantro::codec {
namespace {

std::string index_expectation(std::size_t n) { return "variant index 0 <= i < " + std::to_string(n); }

}  // namespace

std::size_t find_name(Names names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size();
}

bool read_variant_name(TextReader& r, Names names, std::size_t& index) {
  int c = r.skip_ws();
  if (c == '"') {
    r.eat();
    std::string_view s;
    if (!r.parse_string(s)) return false;
    index = find_name(names, s);
    if (index != names.size()) return true;
    r.fail_plain(msg::unknown_variant(s, names));
    r.fix_position();
    return false;
  }
  if (c == -1) return r.peek_fail(msg::kEofValue);
  r.peek_invalid_type("variant identifier");
  r.fix_position();
  return false;
}

bool read_variant_name(const BufferedValue& v, Names names, std::size_t& index, TreeContext& c) {
  using K = BufferedValue::Kind;
  std::optional<std::string_view> text = tree::text_of(v);
  if (!text && c.rules().scalars_as_text && v.yaml_scalar()) text = std::string_view(v.text());
  if (text) {
    index = find_name(names, *text);
    if (index != names.size()) return true;
    return c.fail(v, msg::unknown_variant(*text, names));
  }
  if (c.rules().integer_tags && (v.kind() == K::U8 || v.kind() == K::U64)) {
    if (v.as_unsigned() < names.size()) {
      index = static_cast<std::size_t>(v.as_unsigned());
      return true;
    }
    return c.fail(v, msg::invalid_value(msg::found_unsigned(v.as_unsigned()), index_expectation(names.size())));
  }
  return c.fail(v, msg::invalid_type(found(v, c), "variant identifier"));
}

bool read_variant_name(const JsonDocument& v, Names names, std::size_t& index, TreeContext& c) {
  if (!v.is_string()) return c.fail(v, msg::invalid_type(found(v), "variant identifier"));
  index = find_name(names, v.as_string());
  if (index != names.size()) return true;
  return c.fail(v, msg::unknown_variant(v.as_string(), names));
}

bool read_unit_value(TextReader& r) {
  int c = r.skip_ws();
  if (c == 'n') {
    r.eat();
    return r.ident("ull");
  }
  if (c == -1) return r.peek_fail(msg::kEofValue);
  r.peek_invalid_type("unit");
  r.fix_position();
  return false;
}

bool read_unit_value(const BufferedValue& v, TreeContext& c) {
  if (v.kind() == BufferedValue::Kind::Unit) return true;
  if (c.rules().empty_map_is_unit && v.kind() == BufferedValue::Kind::Map && v.map_size() == 0) return true;
  return c.fail(v, msg::invalid_type(found(v, c), "unit"));
}

bool read_unit_value(const JsonDocument& v, TreeContext& c) {
  if (v.is_null()) return true;
  return c.fail(v, msg::invalid_type(found(v), "unit"));
}

bool read_unit_enum(TextReader& r, Names names, std::size_t& index) {
  int c = r.skip_ws();
  if (c == '"') return read_variant_name(r, names, index);
  if (c == -1) return r.peek_fail(msg::kEofValue);
  if (c != '{') return r.peek_fail(msg::kExpectedValue);
  if (!r.enter()) return false;
  r.eat();
  int k = r.skip_ws();
  if (k == -1) return r.peek_fail(msg::kEofObject);
  if (k == '}') return r.peek_fail(msg::kExpectedValue);
  if (k != '"') return r.peek_fail(msg::kKeyMustBeString);
  if (!read_variant_name(r, names, index) || !r.object_colon() || !read_unit_value(r)) return false;
  int e = r.skip_ws();
  if (e == -1) return r.fail(msg::kEofObject);
  if (e != '}') return r.fail(msg::kExpectedValue);
  r.eat();
  r.leave();
  return true;
}

bool read_unit_enum(const BufferedValue& v, Names names, std::size_t& index, TreeContext& c) {
  using K = BufferedValue::Kind;
  if (v.kind() == K::String || v.kind() == K::Bytes) return read_variant_name(v, names, index, c);
  if (v.kind() == K::Map) {
    if (v.map_size() != 1) return c.fail(v, msg::invalid_value("map", "map with a single key"));
    return read_variant_name(v.map_key(0), names, index, c) && read_unit_value(v.map_value(0), c);
  }
  return c.fail(v, msg::invalid_type(found(v, c), "string or map"));
}

bool read_unit_enum(const JsonDocument& v, Names names, std::size_t& index, TreeContext& c) {
  if (v.is_string()) return read_variant_name(v, names, index, c);
  if (v.is_object()) {
    const auto& obj = v.as_object();
    if (obj.size() != 1) return c.fail(v, msg::invalid_value("map", "map with a single key"));
    index = find_name(names, obj[0].first);
    if (index == names.size()) return c.fail(v, msg::unknown_variant(obj[0].first, names));
    return read_unit_value(obj[0].second, c);
  }
  return c.fail(v, msg::invalid_type(found(v), "string or map"));
}

}  // namespace vantro::codec
