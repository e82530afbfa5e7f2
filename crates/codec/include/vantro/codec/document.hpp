#pragma once
// JsonDocument: a parsed JSON value tree. Objects keep their members in text order with unique keys
// (a key repeated in the text keeps its first place and its last value); numbers keep unsigned,
// signed (negative only) and floating point apart. Deep trees are destroyed without recursion.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::codec {

class JsonDocument {
 public:
  enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  using Member = std::pair<std::string, JsonDocument>;
  using Array = std::vector<JsonDocument>;
  using Object = std::vector<Member>;

  JsonDocument() noexcept : kind_(Kind::Null), u_(0) {}
  JsonDocument(std::nullptr_t) noexcept : JsonDocument() {}
  JsonDocument(bool v) noexcept : kind_(Kind::Bool), u_(0) { b_ = v; }
  JsonDocument(int v) noexcept : JsonDocument(static_cast<long long>(v)) {}
  JsonDocument(long v) noexcept : JsonDocument(static_cast<long long>(v)) {}
  JsonDocument(long long v) noexcept {
    if (v < 0) {
      kind_ = Kind::Signed;
      i_ = v;
    } else {
      kind_ = Kind::Unsigned;
      u_ = static_cast<uint64_t>(v);
    }
  }
  JsonDocument(unsigned v) noexcept : kind_(Kind::Unsigned), u_(v) {}
  JsonDocument(unsigned long v) noexcept : kind_(Kind::Unsigned), u_(v) {}
  JsonDocument(unsigned long long v) noexcept : kind_(Kind::Unsigned), u_(v) {}
  JsonDocument(double v) noexcept : kind_(Kind::Float), f_(v) {}
  JsonDocument(const char* s) : kind_(Kind::String) { new (&s_) std::string(s); }
  JsonDocument(std::string_view s) : kind_(Kind::String) { new (&s_) std::string(s); }
  JsonDocument(std::string s) noexcept : kind_(Kind::String) { new (&s_) std::string(std::move(s)); }
  JsonDocument(Array a) noexcept : kind_(Kind::Array) { new (&a_) Array(std::move(a)); }
  JsonDocument(Object o) noexcept : kind_(Kind::Object) { new (&o_) Object(std::move(o)); }

  static JsonDocument array() { return JsonDocument(Array{}); }
  static JsonDocument object() { return JsonDocument(Object{}); }
  // Builds an object from members; a repeated key keeps its first place and its last value.
  static JsonDocument object(std::initializer_list<Member> members);

  JsonDocument(const JsonDocument& other);
  JsonDocument(JsonDocument&& other) noexcept { move_from(other); }
  JsonDocument& operator=(const JsonDocument& other);
  JsonDocument& operator=(JsonDocument&& other) noexcept {
    if (kind_ < Kind::String) {
      move_from(other);  // nothing held here can contain `other`
      return *this;
    }
    return move_assign_slow(other);
  }
  ~JsonDocument() {
    if (kind_ >= Kind::String) destroy();
  }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ >= Kind::Unsigned && kind_ <= Kind::Float; }
  bool is_unsigned() const { return kind_ == Kind::Unsigned; }
  bool is_signed() const { return kind_ == Kind::Signed; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Accessors for the held kind; calling one for another kind is a programming error.
  bool as_bool() const { return b_; }
  uint64_t as_unsigned() const { return u_; }
  int64_t as_signed() const { return i_; }
  double as_float() const { return f_; }
  // Any number as a double.
  double as_double() const;
  const std::string& as_string() const { return s_; }
  std::string& as_string() { return s_; }
  const Array& as_array() const { return a_; }
  Array& as_array() { return a_; }
  const Object& as_object() const { return o_; }
  Object& as_object() { return o_; }

  // Object helpers (the value must be an object).
  const JsonDocument* find(std::string_view key) const;
  JsonDocument* find(std::string_view key);
  // The member's value, appended as null when absent.
  JsonDocument& operator[](std::string_view key);
  // Sets the member: an existing key keeps its place.
  void insert_or_assign(std::string_view key, JsonDocument value);
  // Removes the member, moving the last member into its place. Returns whether it was there.
  bool swap_remove(std::string_view key);
  // Removes the member keeping the order of the rest.
  bool erase(std::string_view key);

  // Array helper (the value must be an array).
  void push_back(JsonDocument v) { a_.push_back(std::move(v)); }

  friend bool operator==(const JsonDocument& a, const JsonDocument& b);

 private:
  void destroy() noexcept;
  JsonDocument& move_assign_slow(JsonDocument& other) noexcept;
  void move_from(JsonDocument& other) noexcept {
    if (other.kind_ < Kind::String) {
      kind_ = other.kind_;
      std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&other.u_), sizeof u_);
    } else {
      move_heavy(other);
    }
  }
  void move_heavy(JsonDocument& other) noexcept;
  void copy_from(const JsonDocument& other);

  Kind kind_;
  union {
    bool b_;
    uint64_t u_;
    int64_t i_;
    double f_;
    std::string s_;
    Array a_;
    Object o_;
  };
};

}  // namespace vantro::codec
