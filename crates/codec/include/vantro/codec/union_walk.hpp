#pragma once
// The walks of declared unions over text and trees, and their writer: the machinery of record_codec.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "vantro/codec/named_walk.hpp"
#include "vantro/codec/record_walk.hpp"

namespace vantro::codec {
namespace detail {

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
std::string adjacent_expect() {
  return "adjacently tagged enum " + std::string(descriptor_v<U>.name);
}

// A variant named bare must be a unit one; picking it makes its value.
template <class U>
bool pick_bare(std::size_t index, U& out) {
  return with_variant<U>(index, [&](const auto& vd) -> bool {
    out.template emplace<variant_type<decltype(vd)>>();
    return true;
  });
}

// ---- externally tagged: the walk of named values ----

template <class U>
struct UnionChoice {
  U& out;
  static constexpr Names names = names_v<U>;
  const char* bare(std::size_t index) const { return bare_name_problem<U>(index); }
  bool pick(std::size_t index) const { return pick_bare(index, out); }
  bool data(TextNamed& s, std::size_t index) const { return read_variant_data(index, s.r, out); }
  template <class N>
  bool data(TreeNamed<N>& s, std::size_t index) const {
    return read_variant_data(index, *s.data, out, s.c);
  }
};

// ---- internally and adjacently tagged: one walk each over a map or a sequence ----
// A source opens and closes the container and steps through it; the walks hold the rules of tags,
// content, duplicates and missing parts.

enum class TaggedForm : uint8_t { Map, Seq, Error };
enum class Role : uint8_t { Tag, Content, Other };
using Next = TextReader::Next;

template <class U, class S>
bool read_adjacent_seq(S& s, U& out) {
  std::size_t index = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const Next n = s.next_element();
    if (n == Next::Error) return false;
    if (n == Next::End) return s.fail(msg::invalid_length(i, adjacent_expect<U>()));
    if (i == 0 ? !s.name(names_v<U>, index) : !s.data(index, out)) return false;
  }
  return s.elements_end(2);
}

template <class U, class S>
bool read_adjacent_map(S& s, U& out) {
  constexpr auto& d = descriptor_v<U>;
  bool have_tag = false, have_content = false, done = false;
  std::size_t index = 0;
  for (;;) {
    Role role = Role::Other;
    const Next n = s.next_entry(role);
    if (n == Next::Error) return false;
    if (n == Next::End) break;
    if (role == Role::Tag) {
      if (have_tag) return s.fail(msg::duplicate_field(d.tag_key));
      if (!s.name(names_v<U>, index)) return false;
      have_tag = true;
      // Content seen before the tag was kept aside until the tag said how to read it.
      if (have_content && !s.stashed_data(index, out)) return false;
      done = have_content;
    } else if (role == Role::Content) {
      if (have_content) return s.fail(msg::duplicate_field(d.content_key));
      have_content = true;
      if (!(have_tag ? s.data(index, out) : s.stash())) return false;
      done = have_tag;
    } else if (!s.skip()) {
      return false;
    }
  }
  if (!have_tag) return s.fail(msg::missing_field(d.tag_key));
  if (done) return true;
  if (bare_name_problem<U>(index)) return s.fail(msg::missing_field(d.content_key));
  return pick_bare(index, out);
}

template <class U, class S>
bool read_adjacent(S& s, U& out) {
  const TaggedForm form = s.open(adjacent_expect<U>(), true);
  if (form == TaggedForm::Error) return false;
  return s.close(form, form == TaggedForm::Seq ? read_adjacent_seq(s, out) : read_adjacent_map(s, out));
}

// The tag of an internally tagged value; every other entry or element is kept for the body.
template <class U, class S>
bool read_internal_tag(S& s, TaggedForm form, std::size_t& index) {
  constexpr auto& d = descriptor_v<U>;
  if (form == TaggedForm::Seq) {
    const Next n = s.next_element();
    if (n == Next::Error) return false;
    if (n == Next::End) return s.fail(msg::missing_field(d.tag_key));
    if (!s.name(names_v<U>, index)) return false;
    for (Next e = s.next_element(); e != Next::End; e = s.next_element()) {
      if (e == Next::Error || !s.keep()) return false;
    }
    return true;
  }
  bool have_tag = false;
  for (;;) {
    Role role = Role::Other;
    const Next n = s.next_entry(role);
    if (n == Next::Error) return false;
    if (n == Next::End) break;
    if (role != Role::Tag) {
      if (!s.keep()) return false;
      continue;
    }
    if (have_tag) return s.fail(msg::duplicate_field(d.tag_key));
    if (!s.name(names_v<U>, index)) return false;
    have_tag = true;
  }
  return have_tag || s.fail(msg::missing_field(d.tag_key));
}

template <class U, class S>
bool read_internal(S& s, U& out) {
  const TaggedForm form = s.open(internal_expect<U>(), false);
  if (form == TaggedForm::Error) return false;
  std::size_t index = 0;
  return s.close(form, read_internal_tag<U>(s, form, index)) && s.body(index, out);
}

// ---- tagged values from text ----
// `stash` holds adjacent content met before its tag, or an internal value's entries other than its tag;
// both are read under the buffered rules, whose texts callers see.
struct TextTagged {
  TextReader& r;
  std::string_view tag_key;
  std::string_view content_key = {};
  bool first = true;
  bool in_map = false;
  BufferedValue stash_value = {};
  std::string_view key = {};  // the entry last met; its text may not outlive the next read

  TaggedForm open(const std::string& expect, bool) {
    const int c = r.skip_ws();
    if (c != '{' && c != '[') {
      if (c == -1) {
        r.peek_fail(msg::kEofValue);
      } else {
        r.peek_invalid_type(expect);
        r.fix_position();
      }
      return TaggedForm::Error;
    }
    if (!r.enter()) return TaggedForm::Error;
    r.eat();
    in_map = c == '{';
    stash_value = in_map ? BufferedValue::map() : BufferedValue::seq();
    return in_map ? TaggedForm::Map : TaggedForm::Seq;
  }
  bool close(TaggedForm form, bool ok) {
    r.leave();
    if (!ok) {
      form == TaggedForm::Map ? r.end_map_after_failure() : r.end_seq_after_failure();
      r.fix_position();
      return false;
    }
    return form == TaggedForm::Map ? r.end_map() : r.end_seq();
  }

  Next next_element() { return r.next_element(first); }
  Next next_entry(Role& role) {
    const Next n = r.next_key(first, key);
    if (n == Next::Item) role = key == tag_key ? Role::Tag : key == content_key ? Role::Content : Role::Other;
    return n;
  }
  bool fail(std::string m) { return r.fail_plain(std::move(m)); }
  bool elements_end(std::size_t) { return true; }  // what follows is the text's own (end_seq)
  bool name(Names names, std::size_t& index) { return colon() && read_variant_name(r, names, index); }
  bool skip() { return colon() && r.skip_value(); }

  template <class U>
  bool data(std::size_t index, U& out) {
    return colon() && read_variant_data(index, r, out);
  }
  bool stash() { return colon() && r.parse_buffered(stash_value); }
  template <class U>
  bool stashed_data(std::size_t index, U& out) {
    TreeContext bc(Dialect::Buffered);
    return read_variant_data(index, stash_value, out, bc) || r.fail_plain(bc.error.text());
  }

  bool keep() {
    if (in_map) stash_value.items().push_back(BufferedValue::string(std::string(key)));
    return colon() && r.parse_buffered(stash_value.items().emplace_back());
  }
  template <class U>
  bool body(std::size_t index, U& out) {
    TreeContext bc(Dialect::Buffered);
    return read_internal_body(index, stash_value, out, bc, npos, 0) || r.fail_plain(bc.error.text());
  }

 private:
  bool colon() { return !in_map || r.object_colon(); }
};

// ---- tagged values from a tree ----
// An internal value's body is the tree itself with the tag left out: `tag_at` the tag's entry, or the
// elements after the first.
template <class N>
struct TreeTagged {
  const N& n;
  TreeContext& c;
  std::string_view tag_key;
  std::string_view content_key = {};
  std::size_t at = npos;
  const N* value = nullptr;
  const N* content = nullptr;
  std::size_t tag_at = npos;
  std::optional<TreeLevel> level = {};

  // An internal value enters no level of its own: its body's record does.
  TaggedForm open(const std::string& expect, bool enters) {
    if (!tree::is_map(n) && !tree::is_seq(n)) {
      c.fail(n, msg::invalid_type(found(n, c), expect));
      return TaggedForm::Error;
    }
    if (enters) {
      if (!c.enter(n)) return TaggedForm::Error;
      level.emplace(c);
    }
    return tree::is_map(n) ? TaggedForm::Map : TaggedForm::Seq;
  }
  bool close(TaggedForm, bool ok) { return ok; }

  Next next_element() {
    if (++at >= tree::seq_size(n)) return Next::End;
    value = &tree::seq_at(n, at);
    return Next::Item;
  }
  Next next_entry(Role& role) {
    if (++at >= tree::map_size(n)) return Next::End;
    value = &tree::map_value(n, at);
    role = role_of(at);
    return Next::Item;
  }
  bool fail(std::string m) { return c.fail(n, std::move(m)); }
  bool name(Names names, std::size_t& index) {
    tag_at = at;
    return read_variant_name(*value, names, index, c);
  }
  bool skip() { return true; }

  template <class U>
  bool data(std::size_t index, U& out) {
    return read_variant_data(index, *value, out, c);
  }
  bool stash() {
    content = value;
    return true;
  }
  template <class U>
  bool stashed_data(std::size_t index, U& out) {
    return read_variant_data(index, *content, out, c);
  }
  bool elements_end(std::size_t takes) {
    const std::size_t size = tree::seq_size(n);
    return size <= takes || c.fail(n, msg::invalid_length(size, msg::elements_in_sequence(takes)));
  }

  bool keep() { return true; }
  template <class U>
  bool body(std::size_t index, U& out) {
    const bool map = tree::is_map(n);
    const std::size_t skip = map ? tag_at : npos;
    const std::size_t offset = map ? 0 : 1;
    if constexpr (std::is_same_v<N, JsonDocument>) {
      // The rest of a document's union is buffered and read by the buffered rules.
      BufferedValue rest = to_buffered(n);
      TreeContext bc(Dialect::Buffered, c.remaining());
      if (read_internal_body(index, rest, out, bc, skip, offset)) return true;
      c.error = std::move(bc.error);
      return false;
    } else {
      return read_internal_body(index, n, out, c, skip, offset);
    }
  }

 private:
  // A buffered key may be an index: 0 the tag, 1 the content.
  Role role_of(std::size_t e) const {
    std::optional<std::string_view> k;
    if constexpr (std::is_same_v<N, JsonDocument>) {
      k = n.as_object()[e].first;
    } else {
      const BufferedValue& key = n.map_key(e);
      k = tree::text_of(key);
      const bool index = key.kind() == BufferedValue::Kind::U8 || key.kind() == BufferedValue::Kind::U64;
      if (!k && index && !content_key.empty()) {
        if (key.as_unsigned() == 0) return Role::Tag;
        return key.as_unsigned() == 1 ? Role::Content : Role::Other;
      }
    }
    if (!k) return Role::Other;
    if (*k == tag_key) return Role::Tag;
    return !content_key.empty() && *k == content_key ? Role::Content : Role::Other;
  }
};

template <class U>
bool read_external_text(TextReader& r, U& out) {
  TextNamed s{r};
  UnionChoice<U> choice{out};
  return read_named(s, choice);
}

template <class U, class N>
bool read_external_tree(const N& n, U& out, TreeContext& c) {
  TreeNamed<N> s{n, c};
  UnionChoice<U> choice{out};
  return read_named(s, choice);
}

template <class U>
bool read_adjacent_text(TextReader& r, U& out) {
  TextTagged s{r, descriptor_v<U>.tag_key, descriptor_v<U>.content_key};
  return read_adjacent(s, out);
}

template <class U, class N>
bool read_adjacent_tree(const N& n, U& out, TreeContext& c) {
  TreeTagged<N> s{n, c, descriptor_v<U>.tag_key, descriptor_v<U>.content_key};
  return read_adjacent(s, out);
}

template <class U, class N>
bool read_internal_tree(const N& n, U& out, TreeContext& c) {
  TreeTagged<N> s{n, c, descriptor_v<U>.tag_key};
  return read_internal(s, out);
}

template <class U>
bool read_internal_text(TextReader& r, U& out) {
  if (r.skip_ws() == '{') {
    const TextReader::Mark start = r.mark();
    if (read_internal_tag_first(r, out)) return true;
    r.reset(start);
  }
  TextTagged s{r, descriptor_v<U>.tag_key};
  return read_internal(s, out);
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
}  // namespace vantro::codec
