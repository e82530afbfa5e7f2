// TextReader's tree reading: values go straight into the tree's arena, strings decoded in place.

#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vantro/codec/document.hpp"
#include "vantro/codec/text_reader.hpp"
#include "arena.hpp"
#include "digits.hpp"
#include "scan.hpp"
#include "storage.hpp"
#include "utf8_check.hpp"

namespace vantro::codec {
namespace {

// Finds a key among the members of the object being parsed; large objects get a hash index.
template <class Members, uint64_t kArenaBit>
class MemberIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // npos means the key is new, and the caller adds it.
  std::size_t find(const Members& members, std::size_t begin, std::string_view key) {
    std::size_t size = members.size() - begin;
    if (size < kLinear) {
      // Keys are mostly all different: one whose mark was never set needs no comparison.
      const uint64_t mark = mark_of(key);
      if ((marks_ & mark) == 0) {
        marks_ |= mark;
        return npos;
      }
      for (std::size_t i = begin; i < members.size(); ++i) {
        const auto& m = members[i];
        // An empty key has no memory (a null pointer), which memcmp may not be given even for no bytes.
        if (m.key_size == (key.size() | kArenaBit) &&
            (key.empty() || (m.key[0] == key[0] && m.key[key.size() - 1] == key.back() &&
                             std::memcmp(m.key, key.data(), key.size()) == 0))) {
          return i;
        }
      }
      return npos;
    }
    if (!index_) index_ = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
    for (std::size_t i = begin + index_->size(); i < members.size(); ++i) {
      index_->emplace(std::string_view(members[i].key, members[i].key_size & ~kArenaBit), i);
    }
    auto it = index_->find(key);
    return it == index_->end() ? npos : it->second;
  }

 private:
  static constexpr std::size_t kLinear = 24;
  // One of 64 bits, from the key's length and a few of its bytes.
  static uint64_t mark_of(std::string_view key) {
    uint64_t h = key.size();
    if (!key.empty()) {
      h = h * 31 + static_cast<unsigned char>(key[0]);
      h = h * 31 + static_cast<unsigned char>(key.back());
      h = h * 31 + static_cast<unsigned char>(key[key.size() / 2]);
    }
    return uint64_t{1} << ((h * 0x9E3779B97F4A7C15ULL) >> 58);
  }
  uint64_t marks_ = 0;
  std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> index_;
};

// A closing container's elements to their place (`bytes` a multiple of 16). Most containers are small: they
// go without a call to memcpy and its choice by size.
inline void copy_elements(void* to, const void* from, std::size_t bytes) {
#if defined(__SSE2__)
  if (bytes <= 512) {
    auto* d = static_cast<__m128i*>(to);
    const auto* s = static_cast<const __m128i*>(from);
    for (std::size_t i = 0; i < bytes / 16; ++i) _mm_storeu_si128(d + i, _mm_loadu_si128(s + i));
    return;
  }
#endif
  std::memcpy(to, from, bytes);
}

// First block of a tree's arena: a tree takes two to three times the bytes of its text. Without a
// hint the value's size is unknown (it may be one small field of a long text): start small and let
// the blocks double, so that a tree's memory follows its own size.
std::size_t first_block(std::size_t size_hint) {
  constexpr std::size_t kUnknown = 64;
  constexpr std::size_t kLargest = std::size_t{30} << 20;
  if (size_hint == 0) return kUnknown;
  return size_hint > kLargest / 3 ? kLargest : size_hint * 3;
}

}  // namespace

bool TextReader::parse_document(JsonDocument& out, std::size_t size_hint) {
  // Values and members are laid out as their raw forms, so that a closing container copies its
  // children's bits at once.
  static_assert(sizeof(JsonDocument) == sizeof(JsonDocument::Raw));
  static_assert(sizeof(JsonMember) == sizeof(RawMember) && offsetof(JsonMember, second) == sizeof(JsonKey));
  auto arena = std::make_unique<JsonArena>(first_block(size_hint));
  const char* start = p_;
  JsonArena* outer = std::exchange(arena_, arena.get());
  std::size_t docs = doc_stack_.size(), members = member_stack_.size();
  JsonDocument v;
  bool ok = parse_value(v);
  arena_ = outer;
  if (!ok) {
    // What was parsed lives in the arena alone and goes with it.
    doc_stack_.resize(docs);
    member_stack_.resize(members);
    return false;
  }
  if (v.kind() == JsonDocument::Kind::String) {
    out = JsonDocument(v.as_string());
  } else if ((v.is_array() || v.is_object()) && v.size() != 0) {
    // The root takes its elements into heap storage that also holds the arena.
    std::size_t n = v.size();
    std::size_t element = v.is_array() ? sizeof(JsonDocument) : sizeof(JsonMember);
    void* p = v.is_array() ? static_cast<void*>(heap_storage<JsonDocument>(n, arena.get()))
                           : static_cast<void*>(heap_storage<JsonMember>(n, arena.get()));
    std::memcpy(p, static_cast<void*>(v.arr_), n * element);
    header_of(p)->text_size = static_cast<std::size_t>(p_ - start);
    arena.release();
    JsonDocument root(JsonDocument::pack(v.kind(), n, JsonDocument::kPure), p);
    v.head_ = 0;
    out = std::move(root);
  } else {
    out = std::move(v);
  }
  return true;
}

// Inline in the callers: most keys and many values are short and plain.
inline bool TextReader::read_string(const char*& p, const char* end, char*& data, std::size_t& size) {
  char* w = arena_->tail();
  const long n = copy_short_plain(w, arena_->room(w), p, end);
  if (n < 0) {
    p_ = p;
    const bool ok = read_string_into_arena(data, size);
    p = p_;
    return ok;
  }
  p += n + 1;
  size = static_cast<std::size_t>(n);
  data = n ? w : nullptr;
  arena_->take(w + n);
  return true;
}

bool TextReader::read_string_into_arena(char*& data, std::size_t& size) {
  // Output never outruns input: each round copies a plain run no longer than the room left, less the
  // few bytes of one escape or one multi-byte sequence. A string outgrowing its block moves to a new
  // one at least twice its size, so that a long string is copied a bounded number of times.
  constexpr std::size_t kSequence = 8;
  constexpr std::size_t kLeast = 24;
  JsonArena& arena = *arena_;
  char* start = arena.tail();
  char* w = start;
  for (;;) {
    std::size_t room = arena.room(w);
    if (room < kSequence + kLeast) {
      const std::size_t used = static_cast<std::size_t>(w - start);
      start = arena.move_tail(used, used + kSequence + kLeast);
      w = start + used;
      room = arena.room(w);
    }
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    const std::size_t run = left < room - kSequence ? left : room - kSequence;
    const char* stop = p_ + run;
    copy_plain(w, p_, stop);
    if (p_ == stop) {
      if (p_ == end_) return fail(msg::kEofString);
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      size = static_cast<std::size_t>(w - start);
      data = size ? start : nullptr;
      arena.take(w);
      return true;
    }
    if (c == '\\') {
      // The one-letter escapes, most of them, without the general routine.
      if (end_ - p_ >= 2) {
        if (const char e = simple_escape(p_[1])) {
          *w++ = e;
          p_ += 2;
          continue;
        }
      }
      ++p_;
      int n = 0;
      if (!decode_escape(w, n)) return false;
      w += n;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return fail(msg::kControlCharacter);
    }
    // A run of multi-byte sequences (text in most scripts but Latin) is checked in one go, as far as
    // the room allows.
    const char* q = p_;
    const std::size_t most = arena.room(w) - kSequence;
    do {
      const int n =
          common_utf8_length(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
      if (n != 0) {
        p_ += n;
      } else if (!validate_utf8(p_)) {
        return false;
      }
    } while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x80 && static_cast<std::size_t>(p_ - q) < most);
    copy_few(w, arena.room(w), q, end_, static_cast<std::size_t>(p_ - q));
    w += p_ - q;
  }
}

// Inline in the containers' loops, so that a scalar, which most values are, costs no call. The cursor is
// the caller's `p`; `p_` is brought up to it only around calls that read it, and it is where the failure
// was when this fails.
[[gnu::always_inline]] inline bool TextReader::parse_element(const char*& p, const char* end, JsonDocument& out) {
  const auto call = [&](auto&& step) {
    p_ = p;
    const bool ok = step();
    p = p_;
    return ok;
  };
  int c = skip_ws(p, end);
  switch (c) {
    case -1: p_ = p; return peek_fail(msg::kEofValue);
    case 'n': return literal_at(p, end, "null");
    case 't':
      if (!literal_at(p, end, "true")) return false;
      out.head_ = JsonDocument::pack(JsonDocument::Kind::Bool);
      out.u_ = 0;
      out.b_ = true;
      return true;
    case 'f':
      if (!literal_at(p, end, "false")) return false;
      out.head_ = JsonDocument::pack(JsonDocument::Kind::Bool);
      out.u_ = 0;
      return true;
    case '"': {
      ++p;
      char* data = nullptr;
      std::size_t size = 0;
      if (!read_string(p, end, data, size)) return false;
      out.str_ = data;
      out.head_ =
          JsonDocument::pack(JsonDocument::Kind::String, size, JsonDocument::kTied | JsonDocument::kArenaStorage);
      return true;
    }
    case '[': return call([&] { return parse_array(out); });
    case '{': return call([&] { return parse_object(out); });
    default: {
      const bool positive = c != '-';
      if (positive && (c < '0' || c > '9')) {
        p_ = p;
        return peek_fail(msg::kExpectedValue);
      }
      // An integer of up to nineteen digits, most numbers, here; anything else to the general routine, which
      // gives the same values.
      const char* first = positive ? p : p + 1;
      if (first != end && *first >= '1' && *first <= '9') {
        uint64_t sig = 0;
        const char* stop = read_digits(first, end, sig);
        if (stop - first < 20 && (stop == end || (*stop != '.' && *stop != 'e' && *stop != 'E'))) {
          if (positive) {
            out.head_ = JsonDocument::pack(JsonDocument::Kind::Unsigned);
            out.u_ = sig;
            p = stop;
            return true;
          }
          if (sig <= (uint64_t{1} << 63)) {
            out.head_ = JsonDocument::pack(JsonDocument::Kind::Signed);
            out.i_ = static_cast<int64_t>(~sig + 1);
            p = stop;
            return true;
          }
        } else if (stop - first < 20 && stop != end && *stop == '.') {
          // And a fraction without exponent whose digits make an exact double.
          const char* frac = stop + 1;
          const char* frac_end = read_digits(frac, end, sig);
          const long fraction = frac_end - frac;
          double v = 0;
          if (fraction != 0 && (frac_end == end || (*frac_end != 'e' && *frac_end != 'E')) &&
              (stop - first) + fraction <= 19 && exact_decimal(sig, -fraction, v)) {
            out.head_ = JsonDocument::pack(JsonDocument::Kind::Float);
            out.f_ = positive ? v : -v;
            p = frac_end;
            return true;
          }
        }
      }
      p = first;
      return call([&] { return parse_number_value(out, positive); });
    }
  }
}

bool TextReader::parse_value(JsonDocument& out) {
  const char* p = p_;
  if (!parse_element(p, end_, out)) return false;
  p_ = p;
  return true;
}

bool TextReader::parse_number_value(JsonDocument& out, bool positive) {
  Number n;
  if (!parse_number(n, positive)) return false;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      out.head_ = JsonDocument::pack(JsonDocument::Kind::Unsigned);
      out.u_ = n.u;
      break;
    case Number::Kind::Signed:
      out.head_ = JsonDocument::pack(JsonDocument::Kind::Signed);
      out.i_ = n.i;
      break;
    case Number::Kind::Float:
      out.head_ = JsonDocument::pack(JsonDocument::Kind::Float);
      out.f_ = n.f;
      break;
  }
  return true;
}

bool TextReader::parse_array(JsonDocument& out) {
  if (!enter()) return false;
  const char* p = p_ + 1;
  const char* const end = end_;
  std::size_t begin = doc_stack_.size();
  bool first = true;
  for (;;) {
    int c = skip_ws(p, end);
    // The usual case, a value right there or right after a comma, without the general routine; anything
    // else goes to it with the cursor unmoved, so that its error texts stay the only ones.
    const bool plain = first ? c != ']' && c != -1 : c == ',' && end - p >= 2 && p[1] > ' ' && p[1] != ']';
    if (plain) {
      if (!first) ++p;
      first = false;
    } else if (c == ']') {
      break;
    } else {
      p_ = p;
      Next n = next_element(first);
      p = p_;
      if (n == Next::Error) return false;
      if (n == Next::End) break;
    }
    JsonDocument v;
    if (!parse_element(p, end, v)) return false;
    doc_stack_.push_back(v.release());
  }
  // The loop ends only at the closing bracket.
  p_ = p + 1;
  leave();
  std::size_t n = doc_stack_.size() - begin;
  out.head_ = JsonDocument::pack(JsonDocument::Kind::Array);
  out.arr_ = nullptr;
  if (n) {
    // The elements' bits go over as they are (see JsonDocument::Raw).
    void* dst = arena_->allocate(n * sizeof(JsonDocument), alignof(JsonDocument));
    static_assert(sizeof(JsonDocument::Raw) % 16 == 0, "copy_elements moves whole 16-byte blocks");
    copy_elements(dst, &doc_stack_[begin], n * sizeof(JsonDocument::Raw));
    doc_stack_.resize(begin);
    out.arr_ = static_cast<JsonDocument*>(dst);
    out.head_ = JsonDocument::pack(JsonDocument::Kind::Array, n, kParsedFlags);
  }
  return true;
}

bool TextReader::parse_object(JsonDocument& out) {
  using Index = MemberIndex<std::vector<RawMember>, JsonKey::kArenaBit>;
  if (!enter()) return false;
  const char* p = p_ + 1;
  const char* const end = end_;
  std::size_t begin = member_stack_.size();
  Index index;
  bool first = true;
  for (;;) {
    int c = skip_ws(p, end);
    // As in parse_array: a key right there or right after a comma goes without the general routine.
    if (first && c == '"') {
      ++p;
      first = false;
    } else if (!first && c == ',' && end - p >= 2 && p[1] == '"') {
      p += 2;
    } else if (c == '}') {
      break;
    } else {
      p_ = p;
      Next n = next_member(first);
      p = p_;
      if (n == Next::Error) return false;
      if (n == Next::End) break;
    }
    const char* text = p;
    char* key = nullptr;
    std::size_t key_size = 0;
    if (!read_string(p, end, key, key_size)) return false;
    // A key as long as its text had nothing to decode: the text's bytes are read sooner than the copy's,
    // which are still on their way to memory.
    const bool verbatim = static_cast<std::size_t>(p - text) == key_size + 1;
    std::size_t at = index.find(member_stack_, begin, std::string_view(verbatim ? text : key, key_size));
    // A repeated key's bytes are not kept: its first place stays.
    if (at != Index::npos && key) arena_->untake(key);
    if (p != end && *p == ':') {
      ++p;
    } else {
      p_ = p;
      const bool ok = object_colon();
      p = p_;
      if (!ok) return false;
    }
    JsonDocument v;
    if (!parse_element(p, end, v)) return false;
    if (at == Index::npos) {
      member_stack_.push_back(RawMember{key, key_size | JsonKey::kArenaBit, v.release()});
    } else {
      // A repeated key keeps its first place and takes the last value.
      JsonDocument old = JsonDocument::adopt(member_stack_[at].value);
      member_stack_[at].value = v.release();
    }
  }
  // The loop ends only at the closing brace.
  p_ = p + 1;
  leave();
  std::size_t n = member_stack_.size() - begin;
  out.head_ = JsonDocument::pack(JsonDocument::Kind::Object);
  out.obj_ = nullptr;
  if (n) {
    void* dst = arena_->allocate(n * sizeof(JsonMember), alignof(JsonMember));
    static_assert(sizeof(RawMember) % 16 == 0, "copy_elements moves whole 16-byte blocks");
    copy_elements(dst, &member_stack_[begin], n * sizeof(RawMember));
    member_stack_.resize(begin);
    out.obj_ = static_cast<JsonMember*>(dst);
    out.head_ = JsonDocument::pack(JsonDocument::Kind::Object, n, kParsedFlags);
  }
  return true;
}

}  // namespace vantro::codec
