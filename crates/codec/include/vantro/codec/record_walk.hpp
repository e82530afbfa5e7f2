#pragma once
// The walks of declared records over text and trees, and their writer: the machinery of record_codec.hpp.

#include <array>
#include <cstddef>
#include <memory>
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

// The unknown keys a record keeps while its entries are walked: a repeated key keeps its first place and its
// last value, and is found again at once (a search through the keys kept so far made a reply of many keys
// quadratic). They join the record's member when the walk ends.
class KeptKeys {
 public:
  KeptKeys();
  ~KeptKeys();
  KeptKeys(const KeptKeys&) = delete;
  KeptKeys& operator=(const KeptKeys&) = delete;

  void keep(std::string_view key, JsonDocument value);
  // Into `into`, which becomes an object when a key was kept (one it holds already takes the kept value).
  void settle(JsonDocument& into);

 private:
  struct Places;
  JsonDocument::Object members_;
  std::unique_ptr<Places> places_;
};

// Only records that keep unknown keys hold a KeptKeys.
struct NoKeptKeys {};
template <class T>
using kept_keys_t = std::conditional_t<descriptor_v<T>.unknown_into != nullptr, KeptKeys, NoKeptKeys>;

template <class T, class S>
bool read_record_entries(S& s, T& out) {
  constexpr std::size_t N = descriptor_t<T>::size;
  std::array<bool, N> seen{};
  [[maybe_unused]] kept_keys_t<T> kept;
  for (;;) {
    std::size_t i = N;
    const TextReader::Next next = s.next_entry(i);
    if (next == TextReader::Next::Error) return false;
    if (next == TextReader::Next::End) break;
    if (i == kIgnoredEntry) continue;
    if (i == N) {
      if (descriptor_v<T>.refuse_unknown) return s.fail(msg::unknown_field(s.name, keys_v<T>));
      if constexpr (descriptor_v<T>.unknown_into != nullptr) {
        if (!s.keep_value(kept)) return false;
      } else if (!s.skip_value()) {
        return false;
      }
      continue;
    }
    if (seen[i]) return s.fail(msg::duplicate_field(keys_v<T>[i]));
    seen[i] = true;
    if (!s.read_value(i, out)) return false;
  }
  if constexpr (descriptor_v<T>.unknown_into != nullptr) kept.settle(out.*(descriptor_v<T>.unknown_into));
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
  bool keep_value(KeptKeys& kept) {
    if (!r.object_colon()) return false;
    const std::string key(name);  // the key's text may not outlive the next read
    JsonDocument value;
    if (!Codec<JsonDocument>::read(r, value)) return false;
    kept.keep(key, std::move(value));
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
  bool keep_value(KeptKeys& kept) {
    JsonDocument value;
    if (!Codec<JsonDocument>::read(tree::map_value(n, at), value, c)) return false;
    kept.keep(name, std::move(value));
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

}  // namespace detail
}  // namespace vantro::codec
