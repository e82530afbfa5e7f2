// The walks of declared records over text and trees, and their writer, driven by the records' tables.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kept_keys.hpp"
#include "vantro/codec/codecs.hpp"
#include "vantro/codec/record_table.hpp"

namespace vantro::codec::detail {
namespace {

// Records hold few fields; one with more gets its marks from the heap.
class Seen {
 public:
  explicit Seen(std::size_t n) {
    if (n > small_.size()) heap_ = std::make_unique<bool[]>(n);
  }
  bool* data() { return heap_ ? heap_.get() : small_.data(); }

 private:
  std::array<bool, 64> small_{};
  std::unique_ptr<bool[]> heap_;
};

// Keys are short: a plain loop beats a call of memcmp for each one compared.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// `hint`: the field after the one last found, which entries written in the fields' order name next. A record's
// keys are distinct, so trying it first finds what the search would.
std::size_t find_key(const RecordTable& t, std::string_view key, std::size_t hint = 0) {
  if (hint < t.size && same_key(t.keys[hint], key)) return hint;
  for (std::size_t i = 0; i < t.size; ++i) {
    if (same_key(t.keys[i], key)) return i;
  }
  return t.size;
}

// After the last entry: the first required field not seen fails; optional ones become none.
template <class Fail>
bool settle_missing(const bool* seen, void* out, const RecordTable& t, Fail&& fail) {
  for (std::size_t i = 0; i < t.size; ++i) {
    const FieldOps& f = t.fields[i];
    if (seen[i]) continue;
    if (f.presence == Presence::Required) return fail(msg::missing_field(f.key));
    if (f.presence == Presence::Optional && f.reset != nullptr) f.reset(out);
  }
  return true;
}

// ---- one walk over a record's entries, whatever they are read from ----
// A source yields the entries of an object form or the elements of an array form; the walks below hold
// every rule of presence, duplicates and unknown keys, the sources only how to step, read, skip and fail.

constexpr std::size_t kIgnoredEntry = npos;  // an entry that is neither a field nor an unknown key

template <class S>
bool read_record_entries(S& s, void* out) {
  const RecordTable& t = s.t;
  Seen marks(t.size);
  bool* seen = marks.data();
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
    if (seen[i]) return s.fail(msg::duplicate_field(t.keys[i]));
    seen[i] = true;
    if (!s.read_value(t.fields[i], out)) return false;
  }
  if (kept) kept->settle(*t.unknown_into(out));
  return settle_missing(seen, out, t, [&](std::string m) { return s.fail_record(std::move(m)); });
}

template <class S>
bool read_record_elements(S& s, void* out, const Expect& ex) {
  const RecordTable& t = s.t;
  for (std::size_t i = 0; i < t.size; ++i) {
    const FieldOps& f = t.fields[i];
    const TextReader::Next next = s.next_element();
    if (next == TextReader::Next::Error) return false;
    if (next == TextReader::Next::Item) {
      if (!s.read_value(f, out)) return false;
      continue;
    }
    if (f.presence == Presence::Defaulted) continue;
    return s.fail_record(msg::invalid_length(i, msg::with_elements(ex.text(), t.size)));
  }
  return s.elements_end(t.size);
}

// ---- records from text ----

struct TextEntries {
  TextReader& r;
  const RecordTable& t;
  bool first = true;
  std::string_view reserved = {};
  std::string_view name = {};
  bool ended = false;
  std::size_t hint = 0;

  TextReader::Next next_entry(std::size_t& i) {
    const TextReader::Next n = r.next_key(first, name);
    if (n != TextReader::Next::Item) return n;
    if (!reserved.empty() && name == reserved) {
      r.fail_plain(msg::duplicate_field(reserved));
      return TextReader::Next::Error;
    }
    i = find_key(t, name, hint);
    if (i < t.size) hint = i + 1;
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
  std::size_t hint = 0;

  TextReader::Next next_entry(std::size_t& i) {
    const std::size_t size = tree::map_size(n);
    do {
      ++at;
    } while (at < size && at == skip);
    if (at >= size) return TextReader::Next::End;
    key = &n;
    if constexpr (std::is_same_v<N, JsonDocument>) {
      name = n.as_object()[at].first;
      i = find_key(t, name, hint);
      if (i < t.size) hint = i + 1;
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
      i = find_key(t, name, hint);
      if (i < t.size) hint = i + 1;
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
    const N& value = in_map ? tree::map_value(n, at) : tree::seq_at(n, at);
    if constexpr (std::is_same_v<N, JsonDocument>) {
      return f.document(value, out, f, c);
    } else {
      return f.buffered(value, out, f, c);
    }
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
    Seen marks(t.size);
    return settle_missing(marks.data(), out, t, [&](std::string m) { return c.fail(n, std::move(m)); });
  }
  return c.fail(n, msg::invalid_type(found(n, c), ex.text()));
}

bool read_record_seq(TextReader& r, void* out, const RecordTable& t, const Expect& ex) {
  TextEntries s{r, t};
  s.in_map = false;
  return read_record_elements(s, out, ex);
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
  if (c == '{') {
    if (!r.enter()) return false;
    r.eat();
    const bool ok = read_record_map(r, out, t, true, {});
    r.leave();
    if (!ok) {
      r.end_map_after_failure();
      r.fix_position();
      return false;
    }
    return r.end_map();
  }
  if (c == '[' && !t.objects_only) {
    if (!r.enter()) return false;
    r.eat();
    const bool ok = read_record_seq(r, out, t, ex);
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
