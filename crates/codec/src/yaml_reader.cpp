#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantro/codec/hex.hpp"
#include "vantro/codec/limits.hpp"
#include "vantro/codec/yaml.hpp"

namespace vantro::codec {
namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_bin(char c) { return c == '0' || c == '1'; }

bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_dec(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_dec(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_dec(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Whether a float text that a double cannot hold is too large (else too small): the power of ten of its
// first significant digit is positive.
bool overflows(std::string_view s) {
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  long magnitude = 0;
  bool significant = false;
  for (; i < s.size() && is_dec(s[i]); ++i) {
    if (s[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && is_dec(s[i]) && !significant; ++i) {
      if (s[i] != '0') significant = true;
      if (!significant) --magnitude;
    }
    while (i < s.size() && is_dec(s[i])) ++i;
  }
  long exponent = 0;
  if (i < s.size()) {
    ++i;
    const bool negative = s[i] == '-';
    if (s[i] == '-' || s[i] == '+') ++i;
    for (; i < s.size(); ++i) exponent = std::min(exponent * 10 + (s[i] - '0'), 1000000L);
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

// A plain scalar under the YAML 1.2 core schema.
BufferedValue resolve_plain(std::string_view s) {
  if (is_null_text(s)) return BufferedValue::unit();
  if (s == "true" || s == "True" || s == "TRUE") return BufferedValue::boolean(true);
  if (s == "false" || s == "False" || s == "FALSE") return BufferedValue::boolean(false);
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 0;
  std::string_view digits;
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    digits = body.substr(2);
    base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    if (!all_of(digits, base == 16 ? is_hex_digit : base == 8 ? is_oct : is_bin)) base = 0;
  } else if (all_of(body, is_dec)) {
    digits = body;
    base = 10;
  }
  if (base != 0) {
    uint64_t u = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    if (r.ec == std::errc()) {
      if (!negative) return BufferedValue::unsigned_int(u);
      if (u <= (uint64_t{1} << 63)) return BufferedValue::signed_int(static_cast<int64_t>(~u + 1));
    }
    if (base != 10) return BufferedValue::string(std::string(s));
  }
  if (is_float_text(s)) {
    double d = 0;
    const char* b = s.data();
    if (*b == '+') ++b;
    auto r = std::from_chars(b, s.data() + s.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // Out of range is also what a value too small for a double gives: that one is zero.
      const double huge = overflows(s) ? __builtin_huge_val() : 0.0;
      d = negative ? -huge : huge;
    }
    return BufferedValue::floating(d);
  }
  std::string_view rest = body;
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
    return BufferedValue::floating(negative ? -__builtin_huge_val() : __builtin_huge_val());
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return BufferedValue::floating(__builtin_nan(""));
  return BufferedValue::string(std::string(s));
}

BufferedValue resolve_scalar(const yaml_event_t& e) {
  std::string_view text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  std::string_view tag = e.data.scalar.tag ? reinterpret_cast<const char*>(e.data.scalar.tag) : "";
  bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
  BufferedValue v;
  if (tag == YAML_STR_TAG || (tag.empty() && !plain) || tag == "!") {
    v = BufferedValue::string(std::string(text));
  } else if (tag == YAML_NULL_TAG) {
    v = BufferedValue::unit();
  } else {
    v = resolve_plain(text);
  }
  v.set_yaml_scalar(std::string(text), plain && tag.empty());
  v.set_mark(static_cast<uint32_t>(e.start_mark.line + 1), static_cast<uint32_t>(e.start_mark.column + 1));
  return v;
}

// What an alias repeats, and what repeating it costs.
struct Size {
  std::size_t nodes = 1;
  std::size_t bytes = 0;   // scalar text, keys included
  std::size_t height = 0;  // nested containers, this one included
};

// An anchored node without a copy of its contents: the node alone, and the elements it had when it was
// complete. Those stay where they are while the document is composed (a complete node's element storage is
// moved with the node, never reallocated), so a node named by an anchor costs nothing until an alias repeats it.
struct Anchor {
  BufferedValue shell;
  const BufferedValue* items = nullptr;
  std::size_t count = 0;
  Size size;

  BufferedValue copy() const {
    BufferedValue v = shell;
    v.items().assign(items, items + count);
    return v;
  }
};

struct Frame {
  BufferedValue value;
  std::string anchor;
  Size size;
};

class Composer {
 public:
  explicit Composer(std::string_view text) : text_(text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~Composer() { yaml_parser_delete(&parser_); }
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  bool run(BufferedValue& out, RecordReadError& error) {
    bool have_document = false;
    for (;;) {
      yaml_event_t e;
      if (!yaml_parser_parse(&parser_, &e)) return parser_error(error);
      Event guard(e);
      switch (e.type) {
        case YAML_STREAM_END_EVENT:
          if (!have_document) {
            out = BufferedValue::unit();
            out.set_yaml_scalar("", true);
          }
          return true;
        case YAML_DOCUMENT_START_EVENT:
          if (have_document) {
            error = RecordReadError("deserializing from YAML containing more than one document is not supported");
            return false;
          }
          have_document = true;
          break;
        case YAML_DOCUMENT_END_EVENT:
          out = std::move(root_);
          anchors_.clear();
          break;
        case YAML_SCALAR_EVENT: {
          Frame f;
          f.value = resolve_scalar(e);
          f.size.bytes = f.value.text().size();
          if (e.data.scalar.anchor) f.anchor = reinterpret_cast<const char*>(e.data.scalar.anchor);
          if (!complete(std::move(f), error)) return false;
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (stack_.size() + 1 > kMaxYamlDepth) return fail_at(e.start_mark, "recursion limit exceeded", error);
          Frame f;
          bool seq = e.type == YAML_SEQUENCE_START_EVENT;
          f.value = seq ? BufferedValue::seq() : BufferedValue::map();
          f.size.height = 1;
          f.value.set_mark(static_cast<uint32_t>(e.start_mark.line + 1),
                           static_cast<uint32_t>(e.start_mark.column + 1));
          const yaml_char_t* anchor = seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
          if (anchor) f.anchor = reinterpret_cast<const char*>(anchor);
          stack_.push_back(std::move(f));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          Frame f = std::move(stack_.back());
          stack_.pop_back();
          if (!complete(std::move(f), error)) return false;
          break;
        }
        case YAML_ALIAS_EVENT: {
          std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
          auto it = anchors_.find(name);
          if (it == anchors_.end()) return fail_at(e.start_mark, "unknown anchor", error);
          const Anchor& anchor = it->second;
          alias_nodes_ += anchor.size.nodes;
          alias_bytes_ += anchor.size.bytes;
          if (alias_nodes_ > kMaxYamlAliasNodes || alias_bytes_ > kMaxYamlAliasBytes) {
            return fail_at(e.start_mark, "repetition limit exceeded", error);
          }
          if (stack_.size() + anchor.size.height > kMaxYamlDepth) {
            return fail_at(e.start_mark, "recursion limit exceeded", error);
          }
          Frame f;
          f.value = anchor.copy();
          f.size = anchor.size;
          if (!complete(std::move(f), error)) return false;
          break;
        }
        default: break;
      }
    }
  }

 private:
  struct Event {
    explicit Event(yaml_event_t& event) : e(event) {}
    ~Event() { yaml_event_delete(&e); }
    yaml_event_t& e;
  };

  bool complete(Frame f, RecordReadError&) {
    if (!f.anchor.empty()) remember(f);
    if (stack_.empty()) {
      root_ = std::move(f.value);
      return true;
    }
    Size& parent = stack_.back().size;
    parent.nodes += f.size.nodes;
    parent.bytes += f.size.bytes;
    parent.height = std::max(parent.height, f.size.height + 1);
    stack_.back().value.items().push_back(std::move(f.value));
    return true;
  }

  void remember(Frame& f) {
    std::vector<BufferedValue> items = std::move(f.value.items());
    Anchor a{f.value, items.data(), items.size(), f.size};
    f.value.items() = std::move(items);
    anchors_.insert_or_assign(std::move(f.anchor), std::move(a));
  }

  bool parser_error(RecordReadError& error) {
    std::string text = parser_.problem ? parser_.problem : "invalid YAML";
    if (parser_.context) text.append(", ").append(parser_.context);
    yaml_mark_t at = parser_.problem_mark;
    // The reader (bad characters, bad encoding) reports a byte offset instead of a mark.
    if (parser_.error == YAML_READER_ERROR) at = mark_of_offset(parser_.problem_offset);
    error = RecordReadError(std::move(text), static_cast<uint32_t>(at.line + 1), static_cast<uint32_t>(at.column + 1));
    return false;
  }

  // Line and column (in characters, as libyaml counts them) of a byte offset into the text.
  yaml_mark_t mark_of_offset(std::size_t offset) const {
    yaml_mark_t m{};
    offset = std::min(offset, text_.size());
    for (std::size_t k = 0; k < offset; ++k) {
      const auto c = static_cast<unsigned char>(text_[k]);
      if (c == '\n') {
        ++m.line;
        m.column = 0;
      } else if ((c & 0xC0) != 0x80) {
        ++m.column;
      }
    }
    return m;
  }

  bool fail_at(const yaml_mark_t& mark, const char* text, RecordReadError& error) {
    error = RecordReadError(text, static_cast<uint32_t>(mark.line + 1), static_cast<uint32_t>(mark.column + 1));
    return false;
  }

  std::string_view text_;
  yaml_parser_t parser_;
  std::vector<Frame> stack_;
  BufferedValue root_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t alias_nodes_ = 0;
  std::size_t alias_bytes_ = 0;
};

}  // namespace

bool parse_yaml(std::string_view text, BufferedValue& out, RecordReadError& error) {
  Composer composer(text);
  return composer.run(out, error);
}

}  // namespace vantro::codec
