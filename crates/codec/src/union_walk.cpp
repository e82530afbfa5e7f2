// The walks of declared unions over text and trees, and their writer, driven by the unions' tables.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "same_key.hpp"
#include "vantro/codec/codecs.hpp"
#include "vantro/codec/named_walk.hpp"
#include "vantro/codec/union_table.hpp"

namespace vantro::codec::detail {
namespace {

bool has_record(const VariantOps& v) { return v.shape == Shape::Struct || v.shape == Shape::Wrapped; }

// Internally tagged: the variant's record from the rest of the value.
bool read_internal_body(const UnionTable& t, std::size_t index, const BufferedValue& rest, void* out, TreeContext& c,
                        std::size_t skip, std::size_t offset) {
  const VariantOps& v = t.variants[index];
  void* data = v.make(out);
  if (has_record(v)) return read_record_tree(rest, data, c, *v.record, v.expect, skip, offset);
  if (tree::is_seq(rest) && tree::seq_size(rest) > offset) {
    return c.fail(rest, msg::invalid_length(tree::seq_size(rest) - offset, msg::elements_in_sequence(0)));
  }
  return true;
}

std::string internal_expect(const UnionTable& t) { return "internally tagged enum " + std::string(t.name); }

std::string adjacent_expect(const UnionTable& t) { return "adjacently tagged enum " + std::string(t.name); }

// The entries after the tag of a unit variant: skipped, but never a second tag.
bool skip_unit_entries(TextReader& r, bool& first, std::string_view tag_key) {
  std::string_view key;
  for (;;) {
    TextReader::Next n = r.next_key(first, key);
    if (n != TextReader::Next::Item) return n == TextReader::Next::End;
    if (key == tag_key || !r.object_colon() || !r.skip_value()) return false;
  }
}

// The common case of an object whose first key is the tag (as written here): the variant's fields are read
// straight from the text. Anything else, and any failure, returns false for the general reader, which
// buffers the rest and reads it under the buffered rules (whose error texts callers see).
bool read_internal_tag_first(TextReader& r, void* out, const UnionTable& t) {
  if (!r.enter()) return false;
  r.eat();
  bool first = true;
  std::string_view key;
  std::size_t index = 0;
  bool ok = r.next_key(first, key) == TextReader::Next::Item && same_key(key, t.tag_key) && r.object_colon() &&
            read_variant_name(r, t.names, index);
  if (ok) {
    const VariantOps& v = t.variants[index];
    void* data = v.make(out);
    ok = has_record(v) ? read_record_map(r, data, *v.record, first, t.tag_key) : skip_unit_entries(r, first, t.tag_key);
  }
  r.leave();
  return ok && r.end_map();
}

// Externally and adjacently tagged: the data of the chosen variant.
bool read_variant_data(const UnionTable& t, std::size_t index, TextReader& r, void* out) {
  const VariantOps& v = t.variants[index];
  void* data = v.make(out);
  if (v.shape == Shape::Unit) return read_unit_value(r);
  if (v.shape == Shape::Newtype) return v.text(r, data);
  return read_record_text(r, data, *v.record, v.expect);
}

bool read_carried(const VariantOps& v, const BufferedValue& n, void* data, TreeContext& c) {
  return v.buffered(n, data, c);
}

bool read_carried(const VariantOps& v, const JsonDocument& n, void* data, TreeContext& c) {
  return v.document(n, data, c);
}

template <class N>
bool read_variant_data(const UnionTable& t, std::size_t index, const N& n, void* out, TreeContext& c) {
  const VariantOps& v = t.variants[index];
  void* data = v.make(out);
  if (v.shape == Shape::Unit) return read_unit_value(n, c);
  if (v.shape == Shape::Newtype) return read_carried(v, n, data, c);
  return read_record_tree(n, data, c, *v.record, v.expect, npos, 0);
}

// A variant named without data: only a unit variant accepts that.
const char* bare_name_problem(const UnionTable& t, std::size_t index) {
  const Shape shape = t.variants[index].shape;
  if (shape == Shape::Newtype) return "newtype variant";
  return shape == Shape::Unit ? nullptr : "struct variant";
}

// A variant named bare must be a unit one; picking it makes its value.
bool pick_bare(const UnionTable& t, std::size_t index, void* out) {
  t.variants[index].make(out);
  return true;
}

// ---- externally tagged: the walk of named values ----

struct UnionChoice {
  const UnionTable& t;
  void* out;
  Names names;
  const char* bare(std::size_t index) const { return bare_name_problem(t, index); }
  bool pick(std::size_t index) const { return pick_bare(t, index, out); }
  bool data(TextNamed& s, std::size_t index) const { return read_variant_data(t, index, s.r, out); }
  template <class N>
  bool data(TreeNamed<N>& s, std::size_t index) const {
    return read_variant_data(t, index, *s.data, out, s.c);
  }
};

// ---- internally and adjacently tagged: one walk each over a map or a sequence ----
// A source opens and closes the container and steps through it; the walks hold the rules of tags,
// content, duplicates and missing parts.

enum class TaggedForm : uint8_t { Map, Seq, Error };
enum class Role : uint8_t { Tag, Content, Other };
using Next = TextReader::Next;

template <class S>
bool read_adjacent_seq(S& s, void* out) {
  std::size_t index = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const Next n = s.next_element();
    if (n == Next::Error) return false;
    if (n == Next::End) return s.fail(msg::invalid_length(i, adjacent_expect(s.t)));
    if (i == 0 ? !s.name(index) : !s.data(index, out)) return false;
  }
  return s.elements_end(2);
}

template <class S>
bool read_adjacent_map(S& s, void* out) {
  const UnionTable& t = s.t;
  bool have_tag = false, have_content = false, done = false;
  std::size_t index = 0;
  for (;;) {
    Role role = Role::Other;
    const Next n = s.next_entry(role);
    if (n == Next::Error) return false;
    if (n == Next::End) break;
    if (role == Role::Tag) {
      if (have_tag) return s.fail(msg::duplicate_field(t.tag_key));
      if (!s.name(index, false)) return false;
      have_tag = true;
      // Content seen before the tag was kept aside until the tag said how to read it.
      if (have_content && !s.stashed_data(index, out)) return false;
      done = have_content;
    } else if (role == Role::Content) {
      if (have_content) return s.fail(msg::duplicate_field(t.content_key));
      have_content = true;
      if (!(have_tag ? s.data(index, out) : s.stash())) return false;
      done = have_tag;
    } else if (!s.skip()) {
      return false;
    }
  }
  if (!have_tag) return s.fail(msg::missing_field(t.tag_key));
  if (done) return true;
  if (bare_name_problem(t, index)) return s.fail(msg::missing_field(t.content_key));
  return pick_bare(t, index, out);
}

template <class S>
bool read_adjacent(S& s, void* out) {
  const TaggedForm form = s.open(adjacent_expect(s.t), true);
  if (form == TaggedForm::Error) return false;
  return s.close(form, form == TaggedForm::Seq ? read_adjacent_seq(s, out) : read_adjacent_map(s, out));
}

// The tag of an internally tagged value; every other entry or element is kept for the body.
template <class S>
bool read_internal_tag(S& s, TaggedForm form, std::size_t& index) {
  const UnionTable& t = s.t;
  if (form == TaggedForm::Seq) {
    const Next n = s.next_element();
    if (n == Next::Error) return false;
    if (n == Next::End) return s.fail(msg::missing_field(t.tag_key));
    if (!s.name(index)) return false;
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
    if (have_tag) return s.fail(msg::duplicate_field(t.tag_key));
    if (!s.name(index)) return false;
    have_tag = true;
  }
  return have_tag || s.fail(msg::missing_field(t.tag_key));
}

template <class S>
bool read_internal(S& s, void* out) {
  const TaggedForm form = s.open(internal_expect(s.t), false);
  if (form == TaggedForm::Error) return false;
  std::size_t index = 0;
  return s.close(form, read_internal_tag(s, form, index)) && s.body(index, out);
}

// ---- tagged values from text ----
// `stash` holds adjacent content met before its tag, or an internal value's entries other than its tag;
// both are read under the buffered rules, whose texts callers see.
struct TextTagged {
  TextReader& r;
  const UnionTable& t;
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
  bool name(std::size_t& index, bool = true) { return colon() && read_variant_name(r, t.names, index); }
  bool skip() { return colon() && r.skip_value(); }

  bool data(std::size_t index, void* out) { return colon() && read_variant_data(t, index, r, out); }
  bool stash() { return colon() && r.parse_buffered(stash_value); }
  bool stashed_data(std::size_t index, void* out) {
    TreeContext bc(Dialect::Buffered);
    return read_variant_data(t, index, stash_value, out, bc) || r.fail_plain(bc.error.text());
  }

  bool keep() {
    if (in_map) stash_value.items().push_back(BufferedValue::string(std::string(key)));
    return colon() && r.parse_buffered(stash_value.items().emplace_back());
  }
  bool body(std::size_t index, void* out) {
    TreeContext bc(Dialect::Buffered);
    return read_internal_body(t, index, stash_value, out, bc, npos, 0) || r.fail_plain(bc.error.text());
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
  const UnionTable& t;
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
  // `positions`: whether a variant's position may stand for its name, which an adjacent tag's key never takes.
  bool name(std::size_t& index, bool positions = true) {
    tag_at = at;
    if (!positions && c.rules().integer_tags && value->is_unsigned())
      return c.fail(*value, msg::invalid_type(found(*value, c), "string or map"));
    return read_variant_name(*value, t.names, index, c);
  }
  bool skip() { return true; }

  bool data(std::size_t index, void* out) { return read_variant_data(t, index, *value, out, c); }
  bool stash() {
    content = value;
    return true;
  }
  bool stashed_data(std::size_t index, void* out) { return read_variant_data(t, index, *content, out, c); }
  bool elements_end(std::size_t takes) {
    const std::size_t size = tree::seq_size(n);
    return size <= takes || c.fail(n, msg::invalid_length(size, msg::elements_in_sequence(takes)));
  }

  bool keep() { return true; }
  bool body(std::size_t index, void* out) {
    const bool map = tree::is_map(n);
    const std::size_t skip = map ? tag_at : npos;
    const std::size_t offset = map ? 0 : 1;
    if constexpr (std::is_same_v<N, JsonDocument>) {
      // The rest of a document's union is buffered and read by the buffered rules.
      BufferedValue rest = to_buffered(n);
      TreeContext bc(Dialect::Buffered, c.remaining());
      if (read_internal_body(t, index, rest, out, bc, skip, offset)) return true;
      c.error = std::move(bc.error);
      return false;
    } else {
      return read_internal_body(t, index, n, out, c, skip, offset);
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

bool read_internal_text(TextReader& r, void* out, const UnionTable& t) {
  if (r.skip_ws() == '{') {
    const TextReader::Mark start = r.mark();
    if (read_internal_tag_first(r, out, t)) return true;
    r.reset(start);
  }
  TextTagged s{r, t, t.tag_key};
  return read_internal(s, out);
}

template <class N>
bool read_tree(const N& n, void* out, TreeContext& c, const UnionTable& t) {
  if (t.tagging == Tagging::Internal) {
    TreeTagged<N> s{n, c, t, t.tag_key};
    return read_internal(s, out);
  }
  if (t.tagging == Tagging::External) {
    TreeNamed<N> s{n, c};
    UnionChoice choice{t, out, t.names};
    return read_named(s, choice);
  }
  TreeTagged<N> s{n, c, t, t.tag_key, t.content_key};
  return read_adjacent(s, out);
}

// The variant's data after its key: a newtype's value, null for a unit, a record's fields in braces.
void write_data(JsonWriter& w, const VariantOps& v, const void* data) {
  if (v.shape == Shape::Newtype) {
    v.write(w, data);
  } else if (v.shape == Shape::Unit) {
    w.null();
  } else {
    w.begin_object();
    write_record_fields(w, data, *v.record);
    w.end_object();
  }
}

}  // namespace

bool read_union_text(TextReader& r, void* out, const UnionTable& t) {
  if (t.tagging == Tagging::Internal) return read_internal_text(r, out, t);
  if (t.tagging == Tagging::External) {
    TextNamed s{r};
    UnionChoice choice{t, out, t.names};
    return read_named(s, choice);
  }
  TextTagged s{r, t, t.tag_key, t.content_key};
  return read_adjacent(s, out);
}

bool read_union_tree(const BufferedValue& n, void* out, TreeContext& c, const UnionTable& t) {
  return read_tree(n, out, c, t);
}

bool read_union_tree(const JsonDocument& n, void* out, TreeContext& c, const UnionTable& t) {
  return read_tree(n, out, c, t);
}

void write_union(JsonWriter& w, const void* u, const UnionTable& t) {
  std::size_t index = 0;
  const void* data = t.held(u, index);
  const VariantOps& v = t.variants[index];
  if (t.tagging == Tagging::External && v.shape == Shape::Unit) {
    w.string(v.wire);
    return;
  }
  w.begin_object();
  if (t.tagging == Tagging::External) {
    w.key(v.wire);
    write_data(w, v, data);
  } else {
    w.key(t.tag_key);
    w.string(v.wire);
    if (v.shape != Shape::Unit) {
      if (t.tagging == Tagging::Internal) {
        write_record_fields(w, data, *v.record);
      } else {
        w.key(t.content_key);
        write_data(w, v, data);
      }
    }
  }
  w.end_object();
}

}  // namespace vantro::codec::detail
