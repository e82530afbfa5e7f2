#include "vantro/codec/variant_name.hpp"

#include "vantro/codec/named_walk.hpp"

#include "same_key.hpp"

#include <string>

namespace vantro::codec {
namespace {

std::string index_expectation(std::size_t n) { return "variant index 0 <= i < " + std::to_string(n); }

}  // namespace

std::size_t find_name(Names names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (detail::same_key(names[i], name)) return i;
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
  if (c.rules().integer_tags && v.is_unsigned()) {
    if (v.as_unsigned() < names.size()) {
      index = static_cast<std::size_t>(v.as_unsigned());
      return true;
    }
    return c.fail(v, msg::invalid_value(msg::found_unsigned(v.as_unsigned()), index_expectation(names.size())));
  }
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

namespace {

// Every variant of a unit enumeration is named bare or keyed with a unit value.
struct EnumChoice {
  Names names;
  std::size_t& index;
  const char* bare(std::size_t) const { return nullptr; }
  bool pick(std::size_t i) const {
    index = i;
    return true;
  }
  bool data(detail::TextNamed& s, std::size_t i) const { return read_unit_value(s.r) && pick(i); }
  template <class N>
  bool data(detail::TreeNamed<N>& s, std::size_t i) const {
    return read_unit_value(*s.data, s.c) && pick(i);
  }
};

}  // namespace

bool read_unit_enum(TextReader& r, Names names, std::size_t& index) {
  detail::TextNamed s{r};
  EnumChoice choice{names, index};
  return detail::read_named(s, choice);
}

bool read_unit_enum(const BufferedValue& v, Names names, std::size_t& index, TreeContext& c) {
  detail::TreeNamed<BufferedValue> s{v, c};
  EnumChoice choice{names, index};
  return detail::read_named(s, choice);
}

bool read_unit_enum(const JsonDocument& v, Names names, std::size_t& index, TreeContext& c) {
  detail::TreeNamed<JsonDocument> s{v, c};
  EnumChoice choice{names, index};
  return detail::read_named(s, choice);
}

}  // namespace vantro::codec
