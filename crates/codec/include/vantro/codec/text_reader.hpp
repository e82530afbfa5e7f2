#pragma once
// TextReader: the strict JSON text cursor (RFC 8259) under every read from text. It keeps the
// nesting budget (128: 127 open levels read, the 128th fails), the exact syntax texts, and the
// byte-based " at line L column C" position of the first failure.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/codec/error.hpp"
#include "vantro/codec/messages.hpp"
#include "vantro/codec/limits.hpp"

namespace vantro::codec {

class BufferedValue;
class JsonArena;

struct Number {
  enum class Kind : uint8_t { Unsigned, Signed, Float } kind = Kind::Unsigned;
  union {
    uint64_t u = 0;
    int64_t i;
    double f;
  };
};

class TextReader {
 public:
  // `depth`: the nesting budget; only text the program wrote itself is read with another than kMaxJsonDepth.
  explicit TextReader(std::string_view text, int depth = kMaxJsonDepth)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), depth_(depth) {}

  // Skips JSON whitespace; the next byte, or -1 at the end.
  int skip_ws() { return skip_ws(p_, end_); }
  // The same for a cursor held apart from the reader's, as the tree's loops keep it in a register.
  static int skip_ws(const char*& p, const char* end) {
    // Any byte above the space is no whitespace: compact text needs only this test.
    if (p != end && static_cast<unsigned char>(*p) > ' ') return static_cast<unsigned char>(*p);
    while (p != end) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++p;
      } else {
        return c;
      }
    }
    return -1;
  }
  int peek() const { return p_ == end_ ? -1 : static_cast<unsigned char>(*p_); }
  void eat() { ++p_; }
  std::size_t index() const { return static_cast<std::size_t>(p_ - begin_); }

  // Failures. Each returns false so that callers can `return r.fail(...)`.
  bool fail(std::string_view text);       // position: bytes consumed so far
  bool peek_fail(std::string_view text);  // position: including the next byte
  bool fail_plain(std::string text);      // no position yet (see fix_position)
  // Gives an error without a position the current one.
  void fix_position();
  bool failed() const { return failed_; }
  RecordReadError take_error() { return std::move(error_); }
  const RecordReadError& error() const { return error_; }
  // Saves and restores the error slot around a step whose own failure must not count.
  struct Saved {
    RecordReadError error;
    bool failed;
  };
  Saved save_error() { return {std::move(error_), failed_}; }
  void restore_error(Saved s) {
    error_ = std::move(s.error);
    failed_ = s.failed;
  }

  // The rest of a literal after its first byte was eaten ("ull", "rue", "alse").
  bool ident(std::string_view rest);
  // A whole literal at the cursor ("null", "true", "false"), with ident's errors when it is not there.
  template <std::size_t N>
  bool literal(const char (&word)[N]) {
    if (static_cast<std::size_t>(end_ - p_) >= N - 1 && std::memcmp(p_, word, N - 1) == 0) {
      p_ += N - 1;
      return true;
    }
    eat();
    return ident(std::string_view(word + 1, N - 2));
  }
  // A number whose '-' (if any) was eaten; the next byte is the first digit.
  bool parse_number(Number& out, bool positive);
  // A string whose opening quote was eaten. The view points into the text or into scratch
  // and stays valid until the next string is read.
  bool parse_string(std::string_view& out);
  // The same string decoded straight into `out`, with parse_string's failures: a string with escapes
  // is written once, into its own storage, instead of into scratch and then copied.
  bool read_string_value(std::string& out);
  // Describes the value at the cursor for "invalid type: <found>, expected <expected>",
  // consuming scalars as needed. Always returns false.
  bool peek_invalid_type(std::string_view expected);

  // A place to come back to: reading again from there as if nothing after it had been read.
  struct Mark {
    const char* p;
    int depth;
  };
  Mark mark() const { return {p_, depth_}; }
  void reset(Mark m) {
    p_ = m.p;
    depth_ = m.depth;
    failed_ = false;
    error_ = RecordReadError();
  }

  // Nesting budget around arrays and objects.
  bool enter() {
    if (--depth_ == 0) return peek_fail(msg::kRecursionLimit);
    return true;
  }
  void leave() { ++depth_; }

  // Steps over one complete value without building it, without recursion; its depth does not count
  // against the nesting budget.
  bool skip_value();
  // Reads one value into a tree (the budget applies). `size_hint`: bytes the value may take in the
  // text, when known, so that the tree's memory comes in one piece.
  bool parse_document(JsonDocument& out, std::size_t size_hint = 0);
  bool parse_buffered(BufferedValue& out);

  // Object and array structure.
  bool object_colon();
  bool end_seq();
  bool end_map();
  // end_seq / end_map after a failed visit: moves the cursor the same way, keeps the first error.
  void end_seq_after_failure();
  void end_map_after_failure();
  enum class Next : uint8_t { Item, End, Error };
  Next next_element(bool& first);
  // The key is parsed (opening quote and string) when Item is returned.
  Next next_key(bool& first, std::string_view& key);
  // As next_key, with only the key's opening quote eaten.
  Next next_member(bool& first);
  // After the top value: only whitespace may follow.
  bool finish();

  // Line and column (bytes) of an index: line from 1, column = bytes of that line before it.
  void position_of(std::size_t index, uint32_t& line, uint32_t& column) const;

 private:
  bool fail_at(std::size_t index, std::string_view text);
  bool parse_string_slow(const char* start, std::string_view& out);
  bool read_string_value_slow(const char* start, std::string& out);
  bool parse_escape();
  // An escape after its backslash, as 1 to 4 bytes at `out` (`n` of them).
  bool decode_escape(char* out, int& n);
  bool decode_hex_escape(char* out, int& n);
  // A string whose opening quote was eaten, decoded straight into the arena of the tree being read.
  bool read_string_into_arena(char*& data, std::size_t& size);
  // The same, taking a short string with nothing to decode in one step. The tree's loops pass their
  // own cursor `p` (and `end_` as `end`): the string's bytes go out through char pointers, which
  // could alias `p_`, so a cursor in a member would be reloaded after every write.
  bool read_string(const char*& p, const char* end, char*& data, std::size_t& size);
  // `sig`: the integer digits read so far (their value when the integer does not overflow).
  bool parse_float_tail(Number& out, bool positive, const char* start, uint64_t sig);
  bool validate_utf8(const char*& p);
  bool parse_value(JsonDocument& out);
  bool parse_element(const char*& p, const char* end, JsonDocument& out);
  bool parse_array(JsonDocument& out);
  bool parse_object(JsonDocument& out);
  bool parse_number_value(JsonDocument& out, bool positive);
  // A whole literal at `p`; the general routine (with its errors) when it is not there.
  template <std::size_t N>
  bool literal_at(const char*& p, const char* end, const char (&word)[N]) {
    if (static_cast<std::size_t>(end - p) >= N - 1 && std::memcmp(p, word, N - 1) == 0) {
      p += N - 1;
      return true;
    }
    p_ = p;
    const bool ok = literal(word);
    p = p_;
    return ok;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = kMaxJsonDepth;
  bool failed_ = false;
  RecordReadError error_;
  std::string scratch_;
  // The tree being parsed: its arena, and the children of the arrays and objects still open, so
  // that each gets exactly sized storage when it closes.
  JsonArena* arena_ = nullptr;
  static constexpr uint64_t kParsedFlags = JsonDocument::kTied | JsonDocument::kArenaStorage | JsonDocument::kPure;
  // A member's bits: the key as JsonKey holds it, then the value.
  struct RawMember {
    char* key;
    uint64_t key_size;
    JsonDocument::Raw value;
  };
  std::vector<JsonDocument::Raw> doc_stack_;
  std::vector<RawMember> member_stack_;
};

}  // namespace vantro::codec
