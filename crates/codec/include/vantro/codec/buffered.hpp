#pragma once
// BufferedValue: a value copied whole into memory before it is read, as a tagged union's reader
// holds it while looking for its tag. Maps keep every entry in input order, repeated keys included.
// Values from YAML also remember their scalar text and their place in the document.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::codec {

class JsonDocument;

class BufferedValue {
 public:
  enum class Kind : uint8_t {
    Bool,
    U8,
    U16,
    U32,
    U64,
    I8,
    I16,
    I32,
    I64,
    F32,
    F64,
    Char,
    String,
    Bytes,
    None,
    Some,
    Unit,
    Newtype,
    Seq,
    Map,
  };

  BufferedValue() noexcept : kind_(Kind::Unit) {}
  static BufferedValue boolean(bool v) {
    BufferedValue b(Kind::Bool);
    b.b_ = v;
    return b;
  }
  static BufferedValue unsigned_int(uint64_t v, Kind k = Kind::U64) {
    BufferedValue b(k);
    b.u_ = v;
    return b;
  }
  static BufferedValue signed_int(int64_t v, Kind k = Kind::I64) {
    BufferedValue b(k);
    b.i_ = v;
    return b;
  }
  static BufferedValue floating(double v, Kind k = Kind::F64) {
    BufferedValue b(k);
    b.f_ = v;
    return b;
  }
  static BufferedValue character(char32_t c) {
    BufferedValue b(Kind::Char);
    b.u_ = c;
    return b;
  }
  static BufferedValue string(std::string s) {
    BufferedValue b(Kind::String);
    b.str_ = std::move(s);
    return b;
  }
  static BufferedValue bytes(std::string s) {
    BufferedValue b(Kind::Bytes);
    b.str_ = std::move(s);
    return b;
  }
  static BufferedValue none() { return BufferedValue(Kind::None); }
  static BufferedValue some(BufferedValue inner);
  static BufferedValue unit() { return BufferedValue(Kind::Unit); }
  static BufferedValue newtype(BufferedValue inner);
  static BufferedValue seq(std::vector<BufferedValue> items = {});
  static BufferedValue map() { return BufferedValue(Kind::Map); }

  BufferedValue(const BufferedValue&) = default;
  BufferedValue(BufferedValue&&) noexcept = default;
  BufferedValue& operator=(const BufferedValue&) = default;
  BufferedValue& operator=(BufferedValue&&) noexcept = default;
  ~BufferedValue();

  Kind kind() const { return kind_; }
  bool is_unsigned() const { return kind_ >= Kind::U8 && kind_ <= Kind::U64; }
  bool is_signed() const { return kind_ >= Kind::I8 && kind_ <= Kind::I64; }
  bool is_integer() const { return is_unsigned() || is_signed(); }
  bool is_float() const { return kind_ == Kind::F32 || kind_ == Kind::F64; }

  bool as_bool() const { return b_; }
  uint64_t as_unsigned() const { return u_; }
  int64_t as_signed() const { return i_; }
  double as_float() const { return f_; }
  char32_t as_char() const { return static_cast<char32_t>(u_); }
  // String and byte contents; for a YAML scalar of any kind, its text.
  const std::string& text() const { return str_; }
  std::string& text() { return str_; }

  // Seq: the elements. Some and Newtype: one element, the inner value.
  const std::vector<BufferedValue>& items() const { return items_; }
  std::vector<BufferedValue>& items() { return items_; }
  // Map entries are stored as key, value, key, value, ...
  std::size_t map_size() const { return items_.size() / 2; }
  const BufferedValue& map_key(std::size_t i) const { return items_[2 * i]; }
  const BufferedValue& map_value(std::size_t i) const { return items_[2 * i + 1]; }
  void map_push(BufferedValue key, BufferedValue value) {
    items_.push_back(std::move(key));
    items_.push_back(std::move(value));
  }

  // YAML origin: the value was a scalar (its text is kept), and where it stood (1-based; 0 unknown).
  bool yaml_scalar() const { return yaml_scalar_; }
  bool yaml_empty() const { return yaml_scalar_ && kind_ == Kind::Unit && str_.empty() && plain_; }
  void set_yaml_scalar(std::string text, bool plain) {
    yaml_scalar_ = true;
    plain_ = plain;
    str_ = std::move(text);
  }
  uint32_t line() const { return line_; }
  uint32_t column() const { return column_; }
  void set_mark(uint32_t line, uint32_t column) {
    line_ = line;
    column_ = column;
  }

 private:
  explicit BufferedValue(Kind k) noexcept : kind_(k) {}

  Kind kind_;
  bool yaml_scalar_ = false;
  bool plain_ = false;
  union {
    bool b_;
    uint64_t u_ = 0;
    int64_t i_;
    double f_;
  };
  uint32_t line_ = 0;
  uint32_t column_ = 0;
  std::string str_;
  std::vector<BufferedValue> items_;
};

// A document copied into a buffer: null is unit, numbers keep their three kinds, maps keep order.
BufferedValue to_buffered(const JsonDocument& doc);

}  // namespace vantro::codec
