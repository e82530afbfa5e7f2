// The walks of declared records over text and trees, and their writer, driven by the records' tables.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kept_keys.hpp"
#include "same_key.hpp"
#include "vantro/codec/buffered.hpp"
#include "vantro/codec/codecs.hpp"
#include "vantro/codec/record_table.hpp"

namespace vantro::codec::detail {
namespace {

// The fields seen. Records hold few fields: their marks are the bits of one word, and only those of a record
// with more come from the heap.
class Seen {
 public:
  explicit Seen(std::size_t n) : n_(n) {
    if (n > kWordBits) heap_ = std::make_unique<bool[]>(n);
  }
  bool test(std::size_t i) const { return heap_ ? heap_[i] : ((bits_ >> i) & 1U) != 0; }
  void set(std::size_t i) {
    if (heap_) {
      heap_[i] = true;
    } else {
      bits_ |= std::uint64_t{1} << i;
    }
  }
  // Calls `f(i)` for each field not seen, in order, until it returns false.
  template <class F>
  bool each_missing(F&& f) const {
    if (heap_) {
      for (std::size_t i = 0; i < n_; ++i) {
        if (!heap_[i] && !f(i)) return false;
      }
      return true;
    }
    const std::uint64_t all = n_ == kWordBits ? ~std::uint64_t{0} : (std::uint64_t{1} << n_) - 1;
    for (std::uint64_t m = all & ~bits_; m != 0; m &= m - 1) {
      if (!f(static_cast<std::size_t>(std::countr_zero(m)))) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kWordBits = 64;
  std::size_t n_;
  std::uint64_t bits_ = 0;
  std::unique_ptr<bool[]> heap_;
};

std::size_t find_key(const RecordTable& t, std::string_view key) {
  for (std::size_t i = 0; i < t.size; ++i) {
    if (same_key(t.keys[i], key)) return i;
  }
  if (!t.has_old_keys) return t.size;
  for (std::size_t i = 0; i < t.size; ++i) {
    if (!t.fields[i].old_key.empty() && same_key(t.fields[i].old_key, key)) return i;
  }
  return t.size;
}

// Entries written in the fields' order name the field after the one last found, so that one is tried first,
// where the walk is. A record's keys are distinct (checked where its table is made), so this finds what the
// search would.
struct KeyHint {
  std::size_t next = 0;
  std::size_t find(const RecordTable& t, std::string_view key) {
    if (next < t.size && same_key(t.keys[next], key)) return next++;
    const std::size_t i = find_key(t, key);
    if (i < t.size) next = i + 1;
    return i;
  }
};

// After the last entry: the first required field not seen fails; optional ones become none.
template <class Fail>
bool settle_missing(const Seen& seen, void* out, const RecordTable& t, Fail&& fail) {
  bool ok = true;
  seen.each_missing([&](std::size_t i) {
    const FieldOps& f = t.fields[i];
    if (f.presence == Presence::Required) {
      ok = fail(msg::missing_field(f.key));
      return false;
    }
    if (f.presence == Presence::Nullable && f.reset != nullptr) f.reset(out);
    return true;
  });
  return ok;
}

// ---- one walk over a record's entries, whatever they are read from ----
// A source yields the entries of an object form or the elements of an array form; the walks below hold
// every rule of presence, duplicates and unknown keys, the sources only how to step, read, skip and fail.

constexpr std::size_t kIgnoredEntry = npos;  // an entry that is neither a field nor an unknown key

template <class S>
bool read_record_entries(S& s, void* out) {
  const RecordTable& t = s.t;
  Seen seen(t.size);
  std::optional<KeptKeys> kept;
  if (t.unknown_into != nullptr) kept.emplace();
  for (;;) {
    std::size_t i = t.size;
    const TextReader::Next next = s.next_entry(i);
    if (next == TextReader::Next::Error) return false;
    if (next == TextReader::Next::End) break;
    if (i == kIgnoredEntry) continue;
    if (i == t.size) {
      if (t.refuse_unknown) return s.fail(msg::unknown_field(s.name, {t.keys, t.size}));
      if (kept) {
        if (!s.keep_value(*kept)) return false;
      } else if (!s.skip_value()) {
        return false;
      }
      continue;
    }
    if (seen.test(i)) return s.fail(msg::duplicate_field(t.keys[i]));
    seen.set(i);
    if (!s.read_value(t.fields[i], out)) return false;
  }
  if (kept) kept->settle(*t.unknown_into(out));
  return settle_missing(seen, out, t, [&](std::string m) { return s.fail_record(std::move(m)); });
}

template <class S>
bool read_record_elements(S& s, void* out, const Expect& ex) {
  const RecordTable& t = s.t;
  for (std::size_t i = 0; i < t.positional; ++i) {
    const FieldOps& f = t.fields[i];
    const TextReader::Next next = s.next_element();
    if (next == TextReader::Next::Error) return false;
    if (next == TextReader::Next::Item) {
      if (!s.read_value(f, out)) return false;
      continue;
    }
    if (f.presence == Presence::Defaulted) continue;
    return s.fail_record(msg::invalid_length(i, msg::with_elements(ex.text(), t.positional)));
  }
  return s.elements_end(t.positional);
}

// ---- records from text ----

struct TextEntries {
  TextReader& r;
  const RecordTable& t;
  bool first = true;
  std::string_view reserved = {};
  std::string_view name = {};
  bool ended = false;
  KeyHint hint = {};

  TextReader::Next next_entry(std::size_t& i) {
    const TextReader::Next n = r.next_key(first, name);
    if (n != TextReader::Next::Item) return n;
    if (!reserved.empty() && same_key(name, reserved)) {
      r.fail_plain(msg::duplicate_field(reserved));
      return TextReader::Next::Error;
    }
    i = hint.find(t, name);
    return n;
  }
  bool fail(std::string m) { return r.fail_plain(std::move(m)); }
  bool fail_record(std::string m) { return r.fail_plain(std::move(m)); }
  // After a key its colon; an element stands on its own.
  bool read_value(const FieldOps& f, void* out) { return (!in_map || r.object_colon()) && f.text(r, out, f); }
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
  bool elements_end(std::size_t) { return true; }  // what follows is the text's own (end_seq)

  bool in_map = true;
};

// ---- records from a tree ----

template <class N>
struct TreeEntries {
  const N& n;
  TreeContext& c;
  const RecordTable& t;
  std::size_t skip = npos;
  std::size_t offset = 0;
  std::size_t at = npos;  // the entry or element last yielded
  const N* key = nullptr;
  std::string_view name = {};
  std::size_t elements = 0;
  bool in_map = true;
  KeyHint hint = {};
  std::size_t entries = 0;              // the map's
  const JsonMember* members = nullptr;  // a document map's

  void open_map() {
    entries = tree::map_size(n);
    if constexpr (std::is_same_v<N, JsonDocument>) members = n.as_object().data();
  }

  TextReader::Next next_entry(std::size_t& i) {
    do {
      ++at;
    } while (at < entries && at == skip);
    if (at >= entries) return TextReader::Next::End;
    key = &n;
    if constexpr (std::is_same_v<N, JsonDocument>) {
      name = members[at].first;
      i = hint.find(t, name);
      return TextReader::Next::Item;
    } else {
      return buffered_key(n.map_key(at), i);
    }
  }
  TextReader::Next buffered_key(const BufferedValue& k, std::size_t& i) {
    using K = BufferedValue::Kind;
    key = &k;
    if (k.kind() == K::String || k.kind() == K::Bytes) {
      name = k.text();
      i = hint.find(t, name);
    } else if (c.rules().integer_keys && (k.kind() == K::U8 || k.kind() == K::U64)) {
      if (k.as_unsigned() < t.size) {
        i = static_cast<std::size_t>(k.as_unsigned());
      } else if (t.refuse_unknown) {
        c.fail(k, msg::invalid_value(found(k, c), "field index 0 <= i < " + std::to_string(t.size)));
        return TextReader::Next::Error;
      } else {
        i = kIgnoredEntry;
      }
    } else {
      c.fail(k, msg::invalid_type(found(k, c), "field identifier"));
      return TextReader::Next::Error;
    }
    return TextReader::Next::Item;
  }
  bool fail(std::string m) { return c.fail(*key, std::move(m)); }
  bool fail_record(std::string m) { return c.fail(n, std::move(m)); }
  bool read_value(const FieldOps& f, void* out) {
    if constexpr (std::is_same_v<N, JsonDocument>) {
      const JsonDocument& value = in_map ? members[at].second : tree::seq_at(n, at);
      if (f.buffered_value) return read_as_buffered(value, out, f);
      return f.document(value, out, f, c);
    } else {
      return f.buffered(in_map ? n.map_value(at) : tree::seq_at(n, at), out, f, c);
    }
  }
  // A field whose value the program buffers before reading it, by the buffered rules.
  bool read_as_buffered(const JsonDocument& value, void* out, const FieldOps& f) {
    const BufferedValue buffered = to_buffered(value);
    TreeContext bc(Dialect::Buffered, c.remaining());
    if (f.buffered(buffered, out, f, bc)) return true;
    c.error = std::move(bc.error);
    return false;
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
  bool elements_end(std::size_t takes) {
    const std::size_t size = tree::seq_size(n) - offset;
    return size <= takes || c.fail(n, extra_elements(c.rules(), size, takes));
  }
};

template <class N>
bool read_tree(const N& n, void* out, TreeContext& c, const RecordTable& t, const Expect& ex, std::size_t skip,
               std::size_t offset) {
  if (tree::is_map(n)) {
    if (!c.enter(n)) return false;
    TreeLevel level(c);
    TreeEntries<N> s{n, c, t, skip};
    s.open_map();
    return read_record_entries(s, out);
  }
  // A union's `[tag, fields...]` form reads its fields from an offset and stays open to every input.
  if (tree::is_seq(n) && !t.objects_only && (c.rules().positional_records || offset != 0)) {
    if (!c.enter(n)) return false;
    TreeLevel level(c);
    TreeEntries<N> s{n, c, t, npos, offset};
    s.in_map = false;
    return read_record_elements(s, out, ex);
  }
  if (tree::is_empty_scalar(n)) {
    const Seen none(t.size);
    return settle_missing(none, out, t, [&](std::string m) { return c.fail(n, std::move(m)); });
  }
  return c.fail(n, msg::invalid_type(found(n, c), ex.text()));
}

// After the opening bracket: the body, then the closing one (after a failure, where the reader's rules put
// the cursor).
template <class Body>
bool within(TextReader& r, bool map, Body&& body) {
  if (!r.enter()) return false;
  r.eat();
  const bool ok = body();
  r.leave();
  if (!ok) {
    map ? r.end_map_after_failure() : r.end_seq_after_failure();
    r.fix_position();
    return false;
  }
  return map ? r.end_map() : r.end_seq();
}

bool refuse_value(TextReader& r, int c, std::string_view expect) {
  if (c == -1) return r.peek_fail(msg::kEofValue);
  r.peek_invalid_type(expect);
  r.fix_position();
  return false;
}

// The kept unknown keys, but never one that a field writes: that would make the key appear twice.
void write_unknown(JsonWriter& w, const JsonDocument& kept, const RecordTable& t) {
  if (!kept.is_object()) return;
  for (const auto& [key, value] : kept.as_object()) {
    if (find_key(t, key) != t.size) continue;
    w.key(key);
    Codec<JsonDocument>::write(w, value);
  }
}

}  // namespace

std::string Expect::text() const {
  std::string s(lead);
  if (!owner.empty()) s.append(owner).append("::");
  s.append(name);
  return s;
}

bool read_record_map(TextReader& r, void* out, const RecordTable& t, bool first, std::string_view reserved) {
  TextEntries s{r, t, first, reserved};
  return read_record_entries(s, out);
}

bool read_record_text(TextReader& r, void* out, const RecordTable& t, const Expect& ex) {
  const int c = r.skip_ws();
  if (c == '{') return within(r, true, [&] { return read_record_map(r, out, t, true, {}); });
  if (c == '[' && !t.objects_only) {
    return within(r, false, [&] {
      TextEntries s{r, t};
      s.in_map = false;
      return read_record_elements(s, out, ex);
    });
  }
  return refuse_value(r, c, ex.text());
}

bool read_text_seq(TextReader& r, void* out, bool (*element)(TextReader& r, void* out)) {
  const int c = r.skip_ws();
  if (c != '[') return refuse_value(r, c, "a sequence");
  return within(r, false, [&] {
    bool first = true;
    for (;;) {
      const TextReader::Next n = r.next_element(first);
      if (n == TextReader::Next::End) return true;
      if (n == TextReader::Next::Error || !element(r, out)) return false;
    }
  });
}

namespace {

template <class N>
bool read_tree_seq_of(const N& n, void* out, TreeContext& c, void (*reserve)(void*, std::size_t),
                      bool (*element)(const N&, void*, TreeContext&)) {
  if (!tree::is_seq(n)) return c.fail(n, msg::invalid_type(found(n, c), "a sequence"));
  if (!c.enter(n)) return false;
  TreeLevel level(c);
  const std::size_t size = tree::seq_size(n);
  reserve(out, size);
  for (std::size_t i = 0; i < size; ++i) {
    if (!element(tree::seq_at(n, i), out, c)) return false;
  }
  return true;
}

}  // namespace

bool read_tree_seq(const BufferedValue& n, void* out, TreeContext& c, void (*reserve)(void* out, std::size_t size),
                   bool (*element)(const BufferedValue& n, void* out, TreeContext& c)) {
  return read_tree_seq_of(n, out, c, reserve, element);
}

bool read_tree_seq(const JsonDocument& n, void* out, TreeContext& c, void (*reserve)(void* out, std::size_t size),
                   bool (*element)(const JsonDocument& n, void* out, TreeContext& c)) {
  return read_tree_seq_of(n, out, c, reserve, element);
}

bool read_record_tree(const BufferedValue& n, void* out, TreeContext& c, const RecordTable& t, const Expect& ex,
                      std::size_t skip, std::size_t offset) {
  return read_tree(n, out, c, t, ex, skip, offset);
}

bool read_record_tree(const JsonDocument& n, void* out, TreeContext& c, const RecordTable& t, const Expect& ex,
                      std::size_t skip, std::size_t offset) {
  return read_tree(n, out, c, t, ex, skip, offset);
}

void write_record_fields(JsonWriter& w, const void* v, const RecordTable& t) {
  for (std::size_t i = 0; i < t.size; ++i) t.fields[i].write(w, v);
  // The kept keys are only read here.
  if (t.unknown_into != nullptr) write_unknown(w, *t.unknown_into(const_cast<void*>(v)), t);
}

}  // namespace vantro::codec::detail
