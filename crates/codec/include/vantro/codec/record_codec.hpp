#pragma once
// Codecs of declared records, unions and unit enumerations, driven by their descriptors.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "vantro/codec/codecs.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/variant_name.hpp"

namespace vantro::codec {
namespace detail {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The expecting text of a record: "struct X" or "struct variant U::V".
struct Expect {
  std::string_view lead;
  std::string_view owner;
  std::string_view name;
  std::string text() const {
    std::string s(lead);
    if (!owner.empty()) s.append(owner).append("::");
    s.append(name);
    return s;
  }
};

template <class T>
constexpr Expect record_expect() {
  return {"struct ", {}, descriptor_v<T>.name};
}

template <class T>
inline constexpr auto keys_v = descriptor_v<T>.keys();

template <class T>
std::size_t find_key(std::string_view key) {
  const auto& keys = keys_v<T>;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return keys.size();
}

template <class F>
using member_of = typename F::member_type;

// ---- one field ----

// An optional integer, whose width name applies to the value inside.
template <class M>
struct optional_integer : std::false_type {};
template <Integer I>
struct optional_integer<std::optional<I>> : std::true_type {
  using type = I;
};

template <class T, class F>
bool read_field(TextReader& r, T& out, const F& f) {
  using M = member_of<F>;
  if constexpr (Integer<M>) {
    return Codec<M>::read(r, out.*(f.member), f.int_name.empty() ? int_name<M>() : f.int_name);
  } else if constexpr (optional_integer<M>::value) {
    using I = typename optional_integer<M>::type;
    bool is_null = false;
    if (!text_null(r, is_null)) return false;
    M& m = out.*(f.member);
    if (is_null) {
      m.reset();
      return true;
    }
    return Codec<I>::read(r, m.emplace(), f.int_name.empty() ? int_name<I>() : f.int_name);
  } else {
    return Codec<M>::read(r, out.*(f.member));
  }
}

template <class N, class T, class F>
bool read_field(const N& n, T& out, const F& f, TreeContext& c) {
  using M = member_of<F>;
  if constexpr (std::is_same_v<M, std::string> && std::is_same_v<N, BufferedValue>) {
    if (f.strings_only && n.kind() != BufferedValue::Kind::String) {
      return c.fail(n, msg::invalid_type(found(n, c), "a string"));
    }
  }
  if constexpr (Integer<M>) {
    return Codec<M>::read(n, out.*(f.member), c, f.int_name.empty() ? int_name<M>() : f.int_name);
  } else if constexpr (optional_integer<M>::value) {
    using I = typename optional_integer<M>::type;
    M& m = out.*(f.member);
    if (tree::is_none(n)) {
      m.reset();
      return true;
    }
    const N* inner = &n;
    if constexpr (std::is_same_v<N, BufferedValue>) {
      if (n.kind() == BufferedValue::Kind::Some) inner = &n.items()[0];
    }
    return Codec<I>::read(*inner, m.emplace(), c, f.int_name.empty() ? int_name<I>() : f.int_name);
  } else {
    return Codec<M>::read(n, out.*(f.member), c);
  }
}

template <class T, std::size_t... Is>
bool read_field_at(std::size_t i, TextReader& r, T& out, std::index_sequence<Is...>) {
  bool ok = false;
  (void)((i == Is && (ok = read_field(r, out, std::get<Is>(descriptor_v<T>.fields)), true)) || ...);
  return ok;
}

template <class T, class N, std::size_t... Is>
bool read_field_at(std::size_t i, const N& n, T& out, TreeContext& c, std::index_sequence<Is...>) {
  bool ok = false;
  (void)((i == Is && (ok = read_field(n, out, std::get<Is>(descriptor_v<T>.fields), c), true)) || ...);
  return ok;
}

// After the last entry: the first required field not seen fails; optional ones become none.
template <class T, class Fail, std::size_t... Is>
bool settle_missing(const bool* seen, T& out, Fail&& fail, std::index_sequence<Is...>) {
  [[maybe_unused]] auto one = [&](auto I) -> bool {
    const auto& f = std::get<I()>(descriptor_v<T>.fields);
    if (seen[I()]) return true;
    if (f.presence == Presence::Required) return fail(msg::missing_field(f.key));
    using M = member_of<std::remove_cvref_t<decltype(f)>>;
    if constexpr (is_std_optional<M>::value) {
      if (f.presence == Presence::Optional) (out.*(f.member)).reset();
    }
    return true;
  };
  return (one(std::integral_constant<std::size_t, Is>{}) && ...);
}

// ---- one walk over a record's entries, whatever they are read from ----
// A source yields the entries of an object form or the elements of an array form; the walks below hold
// every rule of presence, duplicates and unknown keys, the sources only how to step, read, skip and fail.

inline constexpr std::size_t kIgnoredEntry = npos;  // an entry that is neither a field nor an unknown key

template <class T>
void keep_unknown(T& out, std::string_view key, JsonDocument value) {
  JsonDocument& into = out.*(descriptor_v<T>.unknown_into);
  if (!into.is_object()) into = JsonDocument::object();
  into.insert_or_assign(key, std::move(value));
}

template <class T, class S>
bool read_record_entries(S& s, T& out) {
  constexpr std::size_t N = descriptor_t<T>::size;
  std::array<bool, N> seen{};
  for (;;) {
    std::size_t i = N;
    const TextReader::Next next = s.next_entry(i);
    if (next == TextReader::Next::Error) return false;
    if (next == TextReader::Next::End) break;
    if (i == kIgnoredEntry) continue;
    if (i == N) {
      if (descriptor_v<T>.refuse_unknown) return s.fail(msg::unknown_field(s.name, keys_v<T>));
      if constexpr (descriptor_v<T>.unknown_into != nullptr) {
        if (!s.keep_value(out)) return false;
      } else if (!s.skip_value()) {
        return false;
      }
      continue;
    }
    if (seen[i]) return s.fail(msg::duplicate_field(keys_v<T>[i]));
    seen[i] = true;
    if (!s.read_value(i, out)) return false;
  }
  return settle_missing<T>(
      seen.data(), out, [&](std::string m) { return s.fail_record(std::move(m)); }, std::make_index_sequence<N>{});
}

template <class T, class S, std::size_t... Is>
bool read_record_elements(S& s, T& out, const Expect& ex, std::index_sequence<Is...>) {
  constexpr std::size_t N = sizeof...(Is);
  [[maybe_unused]] auto one = [&](auto I) -> bool {
    const auto& f = std::get<I()>(descriptor_v<T>.fields);
    const TextReader::Next next = s.next_element();
    if (next == TextReader::Next::Error) return false;
    if (next == TextReader::Next::Item) return s.read_element(out, f);
    if (f.presence == Presence::Defaulted) return true;
    return s.fail_record(msg::invalid_length(I(), msg::with_elements(ex.text(), N)));
  };
  return (one(std::integral_constant<std::size_t, Is>{}) && ...) && s.elements_end(N);
}

// ---- records from text ----

// `first`: no member read yet; `reserved`: a key that belongs to the enclosing union (its tag), refused.
template <class T>
struct TextEntries {
  TextReader& r;
  bool first = true;
  std::string_view reserved = {};
  std::string_view name = {};
  bool ended = false;

  TextReader::Next next_entry(std::size_t& i) {
    const TextReader::Next n = r.next_key(first, name);
    if (n != TextReader::Next::Item) return n;
    if (!reserved.empty() && name == reserved) {
      r.fail_plain(msg::duplicate_field(reserved));
      return TextReader::Next::Error;
    }
    i = find_key<T>(name);
    return n;
  }
  bool fail(std::string m) { return r.fail_plain(std::move(m)); }
  bool fail_record(std::string m) { return r.fail_plain(std::move(m)); }
  bool read_value(std::size_t i, T& out) {
    return r.object_colon() && read_field_at<T>(i, r, out, std::make_index_sequence<descriptor_t<T>::size>{});
  }
  bool skip_value() { return r.object_colon() && r.skip_value(); }
  bool keep_value(T& out) {
    if (!r.object_colon()) return false;
    const std::string key(name);  // the key's text may not outlive the next read
    JsonDocument value;
    if (!Codec<JsonDocument>::read(r, value)) return false;
    keep_unknown(out, key, std::move(value));
    return true;
  }

  TextReader::Next next_element() {
    if (ended) return TextReader::Next::End;
    const TextReader::Next n = r.next_element(first);
    ended = n == TextReader::Next::End;
    return n;
  }
  template <class F>
  bool read_element(T& out, const F& f) {
    return read_field(r, out, f);
  }
  bool elements_end(std::size_t) { return true; }  // what follows is the text's own (end_seq)
};

template <class T>
bool read_record_map(TextReader& r, T& out, bool first = true, std::string_view reserved = {}) {
  TextEntries<T> s{r, first, reserved};
  return read_record_entries(s, out);
}

template <class T>
bool read_record_seq(TextReader& r, T& out, const Expect& ex) {
  TextEntries<T> s{r};
  return read_record_elements(s, out, ex, std::make_index_sequence<descriptor_t<T>::size>{});
}

template <class T>
bool read_record_text(TextReader& r, T& out, const Expect& ex) {
  int c = r.skip_ws();
  if (c == '{') {
    if (!r.enter()) return false;
    r.eat();
    bool ok = read_record_map(r, out);
    r.leave();
    if (!ok) {
      r.end_map_after_failure();
      r.fix_position();
      return false;
    }
    return r.end_map();
  }
  if (c == '[' && !descriptor_v<T>.objects_only) {
    if (!r.enter()) return false;
    r.eat();
    bool ok = read_record_seq(r, out, ex);
    r.leave();
    if (!ok) {
      r.end_seq_after_failure();
      r.fix_position();
      return false;
    }
    return r.end_seq();
  }
  if (c == -1) return r.peek_fail(msg::kEofValue);
  r.peek_invalid_type(ex.text());
  r.fix_position();
  return false;
}

// ---- records from a tree ----
// `skip` is a map entry that is not the record's (a union's tag); `offset` the elements before the
// record's own in a sequence (the tag).

template <class T, class N>
struct TreeEntries {
  const N& n;
  TreeContext& c;
  std::size_t skip = npos;
  std::size_t offset = 0;
  std::size_t at = npos;  // the entry or element last yielded
  const N* key = nullptr;
  std::string_view name = {};
  std::size_t elements = 0;

  TextReader::Next next_entry(std::size_t& i) {
    constexpr std::size_t NF = descriptor_t<T>::size;
    const std::size_t size = tree::map_size(n);
    do {
      ++at;
    } while (at < size && at == skip);
    if (at >= size) return TextReader::Next::End;
    key = &n;
    if constexpr (std::is_same_v<N, JsonDocument>) {
      name = n.as_object()[at].first;
      i = find_key<T>(name);
    } else {
      using K = BufferedValue::Kind;
      const BufferedValue& k = n.map_key(at);
      key = &k;
      if (k.kind() == K::String || k.kind() == K::Bytes) {
        name = k.text();
        i = find_key<T>(name);
      } else if (c.rules().integer_keys && (k.kind() == K::U8 || k.kind() == K::U64)) {
        if (k.as_unsigned() < NF) {
          i = static_cast<std::size_t>(k.as_unsigned());
        } else if (descriptor_v<T>.refuse_unknown) {
          c.fail(k, msg::invalid_value(found(k, c), "field index 0 <= i < " + std::to_string(NF)));
          return TextReader::Next::Error;
        } else {
          i = kIgnoredEntry;
        }
      } else {
        c.fail(k, msg::invalid_type(found(k, c), "field identifier"));
        return TextReader::Next::Error;
      }
    }
    return TextReader::Next::Item;
  }
  bool fail(std::string m) { return c.fail(*key, std::move(m)); }
  bool fail_record(std::string m) { return c.fail(n, std::move(m)); }
  bool read_value(std::size_t i, T& out) {
    return read_field_at<T>(i, tree::map_value(n, at), out, c, std::make_index_sequence<descriptor_t<T>::size>{});
  }
  bool skip_value() { return true; }
  bool keep_value(T& out) {
    JsonDocument value;
    if (!Codec<JsonDocument>::read(tree::map_value(n, at), value, c)) return false;
    keep_unknown(out, name, std::move(value));
    return true;
  }

  TextReader::Next next_element() {
    if (offset + elements >= tree::seq_size(n)) return TextReader::Next::End;
    at = offset + elements++;
    return TextReader::Next::Item;
  }
  template <class F>
  bool read_element(T& out, const F& f) {
    return read_field(tree::seq_at(n, at), out, f, c);
  }
  bool elements_end(std::size_t takes) {
    const std::size_t size = tree::seq_size(n) - offset;
    return size <= takes || c.fail(n, extra_elements(c.rules(), size, takes));
  }
};

template <class T, class N>
bool read_record_map_tree(const N& n, T& out, TreeContext& c, std::size_t skip) {
  TreeEntries<T, N> s{n, c, skip};
  return read_record_entries(s, out);
}

template <class T, class N>
bool read_record_seq_tree(const N& n, T& out, TreeContext& c, const Expect& ex, std::size_t offset) {
  TreeEntries<T, N> s{n, c, npos, offset};
  return read_record_elements(s, out, ex, std::make_index_sequence<descriptor_t<T>::size>{});
}

template <class T, class N>
bool read_record_tree(const N& n, T& out, TreeContext& c, const Expect& ex, std::size_t skip = npos,
                      std::size_t offset = 0) {
  if (tree::is_map(n)) {
    if (!c.enter(n)) return false;
    TreeLevel level(c);
    return read_record_map_tree(n, out, c, skip);
  }
  // A union's `[tag, fields...]` form reads its fields from an offset and stays open to every input.
  if (tree::is_seq(n) && !descriptor_v<T>.objects_only && (c.rules().positional_records || offset != 0)) {
    if (!c.enter(n)) return false;
    TreeLevel level(c);
    return read_record_seq_tree(n, out, c, ex, offset);
  }
  if (tree::is_empty_scalar(n)) {
    std::array<bool, descriptor_t<T>::size> seen{};
    return settle_missing<T>(
        seen.data(), out, [&](std::string m) { return c.fail(n, std::move(m)); },
        std::make_index_sequence<descriptor_t<T>::size>{});
  }
  return c.fail(n, msg::invalid_type(found(n, c), ex.text()));
}

// ---- writing records ----

template <class T, class F>
void write_field(JsonWriter& w, const T& v, const F& f) {
  using M = member_of<F>;
  const M& m = v.*(f.member);
  if (f.omit_empty && Codec<M>::empty(m)) return;
  if (f.holds_default != nullptr && f.holds_default(v, f.member)) return;
  w.key(f.key);
  Codec<M>::write(w, m);
}

// The kept unknown keys, but never one that a field writes: that would make the key appear twice.
template <class T>
void write_unknown(JsonWriter& w, const T& v) {
  const JsonDocument& kept = v.*(descriptor_v<T>.unknown_into);
  if (!kept.is_object()) return;
  for (const auto& [key, value] : kept.as_object()) {
    if (find_key<T>(key) != descriptor_t<T>::size) continue;
    w.key(key);
    Codec<JsonDocument>::write(w, value);
  }
}

template <class T>
void write_fields(JsonWriter& w, const T& v) {
  std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, descriptor_v<T>.fields);
  if constexpr (descriptor_v<T>.unknown_into != nullptr) write_unknown(w, v);
}

// ---- unions ----

template <class U>
inline constexpr auto names_v = descriptor_v<U>.names();

// Calls f(variant descriptor) for the variant at a runtime index.
template <class U, class F>
bool with_variant(std::size_t index, F&& f) {
  return [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    bool ok = false;
    (void)((index == Is && (ok = f(std::get<Is>(descriptor_v<U>.variants)), true)) || ...);
    return ok;
  }(std::make_index_sequence<descriptor_t<U>::size>{});
}

template <class U, class A>
consteval std::size_t variant_index() {
  using D = descriptor_t<U>;
  return []<std::size_t... Is>(std::index_sequence<Is...>) {
    std::size_t found = D::size;
    (void)((std::is_same_v<typename std::tuple_element_t<Is, decltype(D::variants)>::type, A> ? (found = Is, true)
                                                                                              : false) ||
           ...);
    return found;
  }(std::make_index_sequence<D::size>{});
}

template <class U, class V>
constexpr Expect variant_expect() {
  return {"struct variant ", descriptor_v<U>.name, descriptor_v<V>.name};
}

template <class VD>
using variant_type = typename std::remove_cvref_t<VD>::type;

// Internally tagged: the variant's record from the rest of the value.
template <class U, class N>
bool read_internal_body(std::size_t index, const N& rest, U& out, TreeContext& c, std::size_t skip,
                        std::size_t offset) {
  return with_variant<U>(index, [&](const auto& vd) -> bool {
    using VD = std::remove_cvref_t<decltype(vd)>;
    using V = typename VD::type;
    auto& value = out.template emplace<V>();
    if constexpr (VD::shape == Shape::Struct) {
      return read_record_tree(rest, value, c, variant_expect<U, V>(), skip, offset);
    } else if constexpr (VD::shape == Shape::Wrapped) {
      return read_record_tree(rest, value, c, record_expect<V>(), skip, offset);
    } else {
      if (tree::is_seq(rest) && tree::seq_size(rest) > offset) {
        return c.fail(rest, msg::invalid_length(tree::seq_size(rest) - offset, msg::elements_in_sequence(0)));
      }
      return true;
    }
  });
}

template <class U>
std::string internal_expect() {
  return "internally tagged enum " + std::string(descriptor_v<U>.name);
}

// The common case of an object whose first key is the tag (as written here): the variant's fields are read
// straight from the text. Anything else, and any failure, returns false for the general reader, which
// buffers the rest and reads it under the buffered rules (whose error texts callers see).
template <class U>
bool read_internal_tag_first(TextReader& r, U& out) {
  constexpr auto& d = descriptor_v<U>;
  if (!r.enter()) return false;
  r.eat();
  bool first = true;
  std::string_view key;
  std::size_t index = 0;
  bool ok = r.next_key(first, key) == TextReader::Next::Item && key == d.tag_key && r.object_colon() &&
            read_variant_name(r, names_v<U>, index) && with_variant<U>(index, [&](const auto& vd) -> bool {
              using VD = std::remove_cvref_t<decltype(vd)>;
              auto& value = out.template emplace<typename VD::type>();
              if constexpr (VD::shape == Shape::Struct || VD::shape == Shape::Wrapped) {
                return read_record_map(r, value, first, d.tag_key);
              } else {
                for (;;) {
                  TextReader::Next n = r.next_key(first, key);
                  if (n != TextReader::Next::Item) return n == TextReader::Next::End;
                  if (key == d.tag_key || !r.object_colon() || !r.skip_value()) return false;
                }
              }
            });
  r.leave();
  return ok && r.end_map();
}

template <class U>
bool read_internal_text(TextReader& r, U& out) {
  constexpr auto& d = descriptor_v<U>;
  int c = r.skip_ws();
  BufferedValue rest;
  std::size_t index = 0;
  if (c == '{') {
    TextReader::Mark start = r.mark();
    if (read_internal_tag_first(r, out)) return true;
    r.reset(start);
    if (!r.enter()) return false;
    r.eat();
    rest = BufferedValue::map();
    bool have_tag = false;
    bool ok = [&] {
      bool first = true;
      for (;;) {
        std::string_view key;
        TextReader::Next n = r.next_key(first, key);
        if (n == TextReader::Next::Error) return false;
        if (n == TextReader::Next::End) break;
        if (key == d.tag_key) {
          if (have_tag) return r.fail_plain(msg::duplicate_field(d.tag_key));
          if (!r.object_colon() || !read_variant_name(r, names_v<U>, index)) return false;
          have_tag = true;
        } else {
          rest.items().push_back(BufferedValue::string(std::string(key)));
          rest.items().emplace_back();
          if (!r.object_colon() || !r.parse_buffered(rest.items().back())) return false;
        }
      }
      if (!have_tag) return r.fail_plain(msg::missing_field(d.tag_key));
      return true;
    }();
    r.leave();
    if (!ok) {
      r.end_map_after_failure();
      r.fix_position();
      return false;
    }
    if (!r.end_map()) return false;
  } else if (c == '[') {
    if (!r.enter()) return false;
    r.eat();
    rest = BufferedValue::seq();
    bool ok = [&] {
      bool first = true;
      TextReader::Next n = r.next_element(first);
      if (n == TextReader::Next::Error) return false;
      if (n == TextReader::Next::End) return r.fail_plain(msg::missing_field(d.tag_key));
      if (!read_variant_name(r, names_v<U>, index)) return false;
      for (;;) {
        n = r.next_element(first);
        if (n == TextReader::Next::Error) return false;
        if (n == TextReader::Next::End) return true;
        if (!r.parse_buffered(rest.items().emplace_back())) return false;
      }
    }();
    r.leave();
    if (!ok) {
      r.end_seq_after_failure();
      r.fix_position();
      return false;
    }
    if (!r.end_seq()) return false;
  } else {
    if (c == -1) return r.peek_fail(msg::kEofValue);
    r.peek_invalid_type(internal_expect<U>());
    r.fix_position();
    return false;
  }
  TreeContext bc(Dialect::Buffered);
  if (read_internal_body(index, rest, out, bc, npos, 0)) return true;
  return r.fail_plain(bc.error.text());
}

template <class U, class N>
bool read_internal_tree(const N& n, U& out, TreeContext& c) {
  constexpr auto& d = descriptor_v<U>;
  std::size_t index = 0;
  if (tree::is_map(n)) {
    std::size_t tag_entry = npos;
    std::size_t size = tree::map_size(n);
    for (std::size_t e = 0; e < size; ++e) {
      bool is_tag;
      if constexpr (std::is_same_v<N, JsonDocument>) {
        is_tag = n.as_object()[e].first == d.tag_key;
      } else {
        std::optional<std::string_view> k = tree::text_of(n.map_key(e));
        is_tag = k && *k == d.tag_key;
      }
      if (!is_tag) continue;
      if (tag_entry != npos) return c.fail(n, msg::duplicate_field(d.tag_key));
      if (!read_variant_name(tree::map_value(n, e), names_v<U>, index, c)) return false;
      tag_entry = e;
    }
    if (tag_entry == npos) return c.fail(n, msg::missing_field(d.tag_key));
    if constexpr (std::is_same_v<N, JsonDocument>) {
      // The rest of a document's union is buffered and read by the buffered rules.
      BufferedValue rest = to_buffered(n);
      TreeContext bc(Dialect::Buffered, c.remaining());
      if (read_internal_body(index, rest, out, bc, tag_entry, 0)) return true;
      c.error = std::move(bc.error);
      return false;
    } else {
      return read_internal_body(index, n, out, c, tag_entry, 0);
    }
  }
  if (tree::is_seq(n)) {
    if (tree::seq_size(n) == 0) return c.fail(n, msg::missing_field(d.tag_key));
    if (!read_variant_name(tree::seq_at(n, 0), names_v<U>, index, c)) return false;
    if constexpr (std::is_same_v<N, JsonDocument>) {
      BufferedValue rest = to_buffered(n);
      TreeContext bc(Dialect::Buffered, c.remaining());
      if (read_internal_body(index, rest, out, bc, npos, 1)) return true;
      c.error = std::move(bc.error);
      return false;
    } else {
      return read_internal_body(index, n, out, c, npos, 1);
    }
  }
  return c.fail(n, msg::invalid_type(found(n, c), internal_expect<U>()));
}

// Externally and adjacently tagged: the data of the chosen variant.
template <class U>
bool read_variant_data(std::size_t index, TextReader& r, U& out) {
  return with_variant<U>(index, [&](const auto& vd) -> bool {
    using VD = std::remove_cvref_t<decltype(vd)>;
    using V = typename VD::type;
    auto& value = out.template emplace<V>();
    if constexpr (VD::shape == Shape::Unit) {
      return read_unit_value(r);
    } else if constexpr (VD::shape == Shape::Newtype) {
      using M = std::remove_cvref_t<decltype(value.*(vd.member))>;
      return Codec<M>::read(r, value.*(vd.member));
    } else if constexpr (VD::shape == Shape::Struct) {
      return read_record_text(r, value, variant_expect<U, V>());
    } else {
      return read_record_text(r, value, record_expect<V>());
    }
  });
}

template <class U, class N>
bool read_variant_data(std::size_t index, const N& n, U& out, TreeContext& c) {
  return with_variant<U>(index, [&](const auto& vd) -> bool {
    using VD = std::remove_cvref_t<decltype(vd)>;
    using V = typename VD::type;
    auto& value = out.template emplace<V>();
    if constexpr (VD::shape == Shape::Unit) {
      return read_unit_value(n, c);
    } else if constexpr (VD::shape == Shape::Newtype) {
      using M = std::remove_cvref_t<decltype(value.*(vd.member))>;
      return Codec<M>::read(n, value.*(vd.member), c);
    } else if constexpr (VD::shape == Shape::Struct) {
      return read_record_tree(n, value, c, variant_expect<U, V>());
    } else {
      return read_record_tree(n, value, c, record_expect<V>());
    }
  });
}

// A variant named without data: only a unit variant accepts that.
template <class U>
const char* bare_name_problem(std::size_t index) {
  const char* problem = nullptr;
  with_variant<U>(index, [&](const auto& vd) -> bool {
    using VD = std::remove_cvref_t<decltype(vd)>;
    if constexpr (VD::shape == Shape::Newtype) {
      problem = "newtype variant";
    } else if constexpr (VD::shape != Shape::Unit) {
      problem = "struct variant";
    }
    return true;
  });
  return problem;
}

template <class U>
bool read_external_text(TextReader& r, U& out) {
  int c = r.skip_ws();
  std::size_t index = 0;
  if (c == '"') {
    if (!read_variant_name(r, names_v<U>, index)) return false;
    if (const char* problem = bare_name_problem<U>(index)) {
      r.fail_plain(msg::invalid_type("unit variant", problem));
      r.fix_position();
      return false;
    }
    return with_variant<U>(index, [&](const auto& vd) -> bool {
      out.template emplace<variant_type<decltype(vd)>>();
      return true;
    });
  }
  if (c == -1) return r.peek_fail(msg::kEofValue);
  if (c != '{') return r.peek_fail(msg::kExpectedValue);
  if (!r.enter()) return false;
  r.eat();
  int k = r.skip_ws();
  if (k == -1) return r.peek_fail(msg::kEofObject);
  if (k == '}') return r.peek_fail(msg::kExpectedValue);
  if (k != '"') return r.peek_fail(msg::kKeyMustBeString);
  if (!read_variant_name(r, names_v<U>, index) || !r.object_colon() || !read_variant_data(index, r, out)) {
    return false;
  }
  int e = r.skip_ws();
  if (e == -1) return r.fail(msg::kEofObject);
  if (e != '}') return r.fail(msg::kExpectedValue);
  r.eat();
  r.leave();
  return true;
}

template <class U, class N>
bool read_external_tree(const N& n, U& out, TreeContext& c) {
  std::size_t index = 0;
  const N* data = nullptr;
  if (tree::text_of(n)) {
    if (!read_variant_name(n, names_v<U>, index, c)) return false;
  } else if (tree::is_map(n)) {
    if (tree::map_size(n) != 1) return c.fail(n, msg::invalid_value("map", "map with a single key"));
    if constexpr (std::is_same_v<N, JsonDocument>) {
      std::string_view key = n.as_object()[0].first;
      index = find_name(names_v<U>, key);
      if (index == names_v<U>.size()) return c.fail(n, msg::unknown_variant(key, names_v<U>));
    } else {
      if (!read_variant_name(n.map_key(0), names_v<U>, index, c)) return false;
    }
    data = &tree::map_value(n, 0);
  } else {
    return c.fail(n, msg::invalid_type(found(n, c), "string or map"));
  }
  if (data) {
    if (!c.enter(n)) return false;
    TreeLevel level(c);
    return read_variant_data(index, *data, out, c);
  }
  if (const char* problem = bare_name_problem<U>(index)) {
    return c.fail(n, msg::invalid_type("unit variant", problem));
  }
  return with_variant<U>(index, [&](const auto& vd) -> bool {
    out.template emplace<variant_type<decltype(vd)>>();
    return true;
  });
}

template <class U>
std::string adjacent_expect() {
  return "adjacently tagged enum " + std::string(descriptor_v<U>.name);
}

// [tag, content].
template <class U>
bool read_adjacent_seq_text(TextReader& r, U& out) {
  if (!r.enter()) return false;
  r.eat();
  bool ok = [&] {
    bool first = true;
    std::size_t index = 0;
    TextReader::Next n = r.next_element(first);
    if (n == TextReader::Next::Error) return false;
    if (n == TextReader::Next::End) return r.fail_plain(msg::invalid_length(0, adjacent_expect<U>()));
    if (!read_variant_name(r, names_v<U>, index)) return false;
    n = r.next_element(first);
    if (n == TextReader::Next::Error) return false;
    if (n == TextReader::Next::End) return r.fail_plain(msg::invalid_length(1, adjacent_expect<U>()));
    return read_variant_data(index, r, out);
  }();
  r.leave();
  if (!ok) {
    r.end_seq_after_failure();
    r.fix_position();
    return false;
  }
  return r.end_seq();
}

template <class U>
bool read_adjacent_text(TextReader& r, U& out) {
  constexpr auto& d = descriptor_v<U>;
  int c = r.skip_ws();
  if (c == '[') return read_adjacent_seq_text(r, out);
  if (c != '{') {
    if (c == -1) return r.peek_fail(msg::kEofValue);
    r.peek_invalid_type(adjacent_expect<U>());
    r.fix_position();
    return false;
  }
  if (!r.enter()) return false;
  r.eat();
  bool ok = [&] {
    bool first = true;
    bool have_tag = false, have_content = false, done = false;
    std::size_t index = 0;
    BufferedValue buffered;
    for (;;) {
      std::string_view key;
      TextReader::Next n = r.next_key(first, key);
      if (n == TextReader::Next::Error) return false;
      if (n == TextReader::Next::End) break;
      if (key == d.tag_key) {
        if (have_tag) return r.fail_plain(msg::duplicate_field(d.tag_key));
        if (!r.object_colon() || !read_variant_name(r, names_v<U>, index)) return false;
        have_tag = true;
        if (have_content) {
          TreeContext bc(Dialect::Buffered);
          if (!read_variant_data(index, buffered, out, bc)) return r.fail_plain(bc.error.text());
          done = true;
        }
      } else if (key == d.content_key) {
        if (have_content) return r.fail_plain(msg::duplicate_field(d.content_key));
        have_content = true;
        if (!r.object_colon()) return false;
        if (have_tag) {
          if (!read_variant_data(index, r, out)) return false;
          done = true;
        } else if (!r.parse_buffered(buffered)) {
          return false;
        }
      } else if (!r.object_colon() || !r.skip_value()) {
        return false;
      }
    }
    if (!have_tag) return r.fail_plain(msg::missing_field(d.tag_key));
    if (!done) {
      if (bare_name_problem<U>(index)) return r.fail_plain(msg::missing_field(d.content_key));
      with_variant<U>(index, [&](const auto& vd) -> bool {
        out.template emplace<variant_type<decltype(vd)>>();
        return true;
      });
    }
    return true;
  }();
  r.leave();
  if (!ok) {
    r.end_map_after_failure();
    r.fix_position();
    return false;
  }
  return r.end_map();
}

template <class U, class N>
bool read_adjacent_tree(const N& n, U& out, TreeContext& c) {
  constexpr auto& d = descriptor_v<U>;
  if (!tree::is_seq(n) && !tree::is_map(n)) return c.fail(n, msg::invalid_type(found(n, c), adjacent_expect<U>()));
  if (!c.enter(n)) return false;
  TreeLevel level(c);
  if (tree::is_seq(n)) {
    std::size_t count = tree::seq_size(n);
    std::size_t index = 0;
    if (count == 0) return c.fail(n, msg::invalid_length(0, adjacent_expect<U>()));
    if (!read_variant_name(tree::seq_at(n, 0), names_v<U>, index, c)) return false;
    if (count == 1) return c.fail(n, msg::invalid_length(1, adjacent_expect<U>()));
    if (!read_variant_data(index, tree::seq_at(n, 1), out, c)) return false;
    if (count > 2) return c.fail(n, msg::invalid_length(count, msg::elements_in_sequence(2)));
    return true;
  }
  if (!tree::is_map(n)) return c.fail(n, msg::invalid_type(found(n, c), adjacent_expect<U>()));
  bool have_tag = false, done = false;
  const N* content = nullptr;
  std::size_t index = 0;
  std::size_t size = tree::map_size(n);
  for (std::size_t e = 0; e < size; ++e) {
    int role = 0;  // 1 tag, 2 content
    if constexpr (std::is_same_v<N, JsonDocument>) {
      std::string_view k = n.as_object()[e].first;
      role = k == d.tag_key ? 1 : k == d.content_key ? 2 : 0;
    } else {
      const BufferedValue& k = n.map_key(e);
      if (std::optional<std::string_view> t = tree::text_of(k)) {
        role = *t == d.tag_key ? 1 : *t == d.content_key ? 2 : 0;
      } else if (k.kind() == BufferedValue::Kind::U8 || k.kind() == BufferedValue::Kind::U64) {
        role = k.as_unsigned() == 0 ? 1 : k.as_unsigned() == 1 ? 2 : 0;
      }
    }
    const N& value = tree::map_value(n, e);
    if (role == 1) {
      if (have_tag) return c.fail(n, msg::duplicate_field(d.tag_key));
      if (!read_variant_name(value, names_v<U>, index, c)) return false;
      have_tag = true;
      if (content) {
        if (!read_variant_data(index, *content, out, c)) return false;
        done = true;
      }
    } else if (role == 2) {
      if (content) return c.fail(n, msg::duplicate_field(d.content_key));
      content = &value;
      if (have_tag) {
        if (!read_variant_data(index, value, out, c)) return false;
        done = true;
      }
    }
  }
  if (!have_tag) return c.fail(n, msg::missing_field(d.tag_key));
  if (!done) {
    if (bare_name_problem<U>(index)) return c.fail(n, msg::missing_field(d.content_key));
    with_variant<U>(index, [&](const auto& vd) -> bool {
      out.template emplace<variant_type<decltype(vd)>>();
      return true;
    });
  }
  return true;
}

template <class U, class A>
void write_alternative(JsonWriter& w, const A& value) {
  constexpr auto& d = descriptor_v<U>;
  constexpr std::size_t I = variant_index<U, A>();
  static_assert(I < descriptor_t<U>::size, "every alternative of a union needs a variant declaration");
  const auto& vd = std::get<I>(d.variants);
  using VD = std::remove_cvref_t<decltype(vd)>;
  auto write_data = [&] {
    if constexpr (VD::shape == Shape::Newtype) {
      using M = std::remove_cvref_t<decltype(value.*(vd.member))>;
      Codec<M>::write(w, value.*(vd.member));
    } else if constexpr (VD::shape == Shape::Unit) {
      w.null();
    } else {
      w.begin_object();
      write_fields(w, value);
      w.end_object();
    }
  };
  if constexpr (d.tagging == Tagging::Internal) {
    w.begin_object();
    w.key(d.tag_key);
    w.string(vd.wire);
    if constexpr (VD::shape != Shape::Unit) write_fields(w, value);
    w.end_object();
  } else if constexpr (d.tagging == Tagging::External) {
    if constexpr (VD::shape == Shape::Unit) {
      w.string(vd.wire);
    } else {
      w.begin_object();
      w.key(vd.wire);
      write_data();
      w.end_object();
    }
  } else {
    w.begin_object();
    w.key(d.tag_key);
    w.string(vd.wire);
    if constexpr (VD::shape != Shape::Unit) {
      w.key(d.content_key);
      write_data();
    }
    w.end_object();
  }
}

}  // namespace detail

// ---- the codecs of declared types ----

template <DescribedRecord T>
struct Codec<T> {
  static bool read(TextReader& r, T& v) { return detail::read_record_text(r, v, detail::record_expect<T>()); }
  template <class N>
  static bool read(const N& n, T& v, TreeContext& c) {
    return detail::read_record_tree(n, v, c, detail::record_expect<T>());
  }
  static void write(JsonWriter& w, const T& v) {
    w.begin_object();
    detail::write_fields(w, v);
    w.end_object();
  }
  static bool empty(const T&) { return false; }
};

template <DescribedUnion U>
struct Codec<U> {
  static constexpr Tagging tagging = descriptor_v<U>.tagging;
  static bool read(TextReader& r, U& v) {
    if constexpr (tagging == Tagging::Internal) {
      return detail::read_internal_text(r, v);
    } else if constexpr (tagging == Tagging::External) {
      return detail::read_external_text(r, v);
    } else {
      return detail::read_adjacent_text(r, v);
    }
  }
  template <class N>
  static bool read(const N& n, U& v, TreeContext& c) {
    if constexpr (tagging == Tagging::Internal) {
      return detail::read_internal_tree(n, v, c);
    } else if constexpr (tagging == Tagging::External) {
      return detail::read_external_tree(n, v, c);
    } else {
      return detail::read_adjacent_tree(n, v, c);
    }
  }
  static void write(JsonWriter& w, const U& v) {
    std::visit([&](const auto& alt) { detail::write_alternative<U>(w, alt); },
               static_cast<const variant_base_t<U>&>(v));
  }
  static bool empty(const U&) { return false; }
};

template <DescribedEnum E>
struct Codec<E> {
  static constexpr const auto& names = descriptor_v<E>.names;
  static bool read(TextReader& r, E& v) {
    std::size_t i = 0;
    if (!read_unit_enum(r, names, i)) return false;
    v = static_cast<E>(i);
    return true;
  }
  template <class N>
  static bool read(const N& n, E& v, TreeContext& c) {
    std::size_t i = 0;
    if (!read_unit_enum(n, names, i, c)) return false;
    v = static_cast<E>(i);
    return true;
  }
  static void write(JsonWriter& w, E v) { w.string(names[static_cast<std::size_t>(v)]); }
  static bool empty(E) { return false; }
};

}  // namespace vantro::codec
