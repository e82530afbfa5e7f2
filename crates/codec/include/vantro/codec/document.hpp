#pragma once
// JsonDocument: a parsed JSON value tree. Objects keep their members in text order with unique keys
// (a key repeated in the text keeps its first place and its last value); numbers keep unsigned,
// signed (negative only) and floating point apart. Deep trees are copied, compared, written and destroyed
// without recursion.
//
// A tree parsed from text lives in one arena owned by its root, so parsing allocates a few large
// blocks and releasing the tree frees them at once. A value moved out of such a tree (anything but
// the root) becomes an independent copy, so no value ever outlives the memory it points into.
// Moving a root, or a value the program built, only moves pointers.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::codec {

class TextReader;
class JsonDocument;
struct JsonMember;

// An object member's key: immutable text.
class JsonKey {
 public:
  JsonKey() noexcept = default;
  explicit JsonKey(std::string_view s);
  JsonKey(const JsonKey& other) : JsonKey(other.view()) {}
  JsonKey(JsonKey&& other) noexcept;
  JsonKey& operator=(const JsonKey& other);
  JsonKey& operator=(JsonKey&& other) noexcept;
  ~JsonKey() { release(); }

  std::string_view view() const noexcept { return {data_, size()}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(len_ & ~kArenaBit); }
  bool empty() const noexcept { return size() == 0; }

  friend bool operator==(const JsonKey& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const JsonKey& a, const JsonKey& b) noexcept { return a.view() == b.view(); }

 private:
  friend class TextReader;
  friend class JsonDocument;
  static constexpr uint64_t kArenaBit = uint64_t{1} << 63;
  bool in_arena() const noexcept { return (len_ & kArenaBit) != 0; }
  void release() noexcept;

  char* data_ = nullptr;
  uint64_t len_ = 0;  // size, and whether the bytes belong to an arena
};

class JsonDocument {
 public:
  enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  using Member = JsonMember;
  // Builders: a vector of values or members becomes an array or object value.
  using Array = std::vector<JsonDocument>;
  using Object = std::vector<JsonMember>;

  JsonDocument() noexcept : head_(0), u_(0) {}
  JsonDocument(std::nullptr_t) noexcept : JsonDocument() {}
  JsonDocument(bool v) noexcept : head_(pack(Kind::Bool)), u_(0) { b_ = v; }
  JsonDocument(int v) noexcept : JsonDocument(static_cast<long long>(v)) {}
  JsonDocument(long v) noexcept : JsonDocument(static_cast<long long>(v)) {}
  JsonDocument(long long v) noexcept {
    if (v < 0) {
      head_ = pack(Kind::Signed);
      i_ = v;
    } else {
      head_ = pack(Kind::Unsigned);
      u_ = static_cast<uint64_t>(v);
    }
  }
  JsonDocument(unsigned v) noexcept : head_(pack(Kind::Unsigned)), u_(v) {}
  JsonDocument(unsigned long v) noexcept : head_(pack(Kind::Unsigned)), u_(v) {}
  JsonDocument(unsigned long long v) noexcept : head_(pack(Kind::Unsigned)), u_(v) {}
  JsonDocument(double v) noexcept : head_(pack(Kind::Float)), f_(v) {}
  JsonDocument(const char* s) : JsonDocument(std::string_view(s)) {}
  JsonDocument(const std::string& s) : JsonDocument(std::string_view(s)) {}
  JsonDocument(std::string_view s);
  JsonDocument(Array a);
  JsonDocument(Object o);

  static JsonDocument array() { return JsonDocument(pack(Kind::Array), nullptr); }
  static JsonDocument object() { return JsonDocument(pack(Kind::Object), nullptr); }
  // Builds an object from members; a repeated key keeps its first place and its last value.
  static JsonDocument object(std::initializer_list<JsonMember> members);

  JsonDocument(const JsonDocument& other);
  JsonDocument(JsonDocument&& other) noexcept {
    if (other.tied()) {
      head_ = 0;
      copy_from(other);
      other.destroy();
    } else {
      head_ = other.head_;
      u_ = other.u_;
      other.head_ = 0;
    }
  }
  JsonDocument& operator=(const JsonDocument& other);
  JsonDocument& operator=(JsonDocument&& other) noexcept;
  ~JsonDocument() {
    if (kind() >= Kind::String) destroy();
  }

  Kind kind() const { return static_cast<Kind>(head_ & 0xff); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() >= Kind::Unsigned && kind() <= Kind::Float; }
  bool is_unsigned() const { return kind() == Kind::Unsigned; }
  bool is_signed() const { return kind() == Kind::Signed; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors for the held kind; calling one for another kind is a programming error.
  bool as_bool() const { return b_; }
  uint64_t as_unsigned() const { return u_; }
  int64_t as_signed() const { return i_; }
  double as_float() const { return f_; }
  // Any number as a double.
  double as_double() const;
  std::string_view as_string() const { return {str_, size()}; }
  std::span<const JsonDocument> as_array() const { return {arr_, size()}; }
  std::span<JsonDocument> as_array() {
    touch();
    return {arr_, size()};
  }
  std::span<const JsonMember> as_object() const;
  std::span<JsonMember> as_object();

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
  // The member's value, this object left null (null too when it is absent or this is no object). Taken from
  // the root of a tree parsed from text, a container becomes a root of its own that keeps the tree's arena:
  // nothing is copied.
  JsonDocument take_member(std::string_view key) &&;

  // Array helper (the value must be an array).
  void push_back(JsonDocument v);

  // Bytes of the text a tree was parsed from, for its root (0 otherwise): writers reserve by it.
  std::size_t parsed_size() const noexcept;

  friend bool operator==(const JsonDocument& a, const JsonDocument& b);

 private:
  friend class TextReader;
  friend struct JsonMember;

  // The bits of a value, moved around without running constructors (a value holds no pointer to
  // itself, so its bits can be relocated).
  struct Raw {
    uint64_t head;
    uint64_t payload;
  };

  // kTied: the value (or something below it) lives in the arena of a root above it.
  // kArenaStorage: its own bytes or elements are in that arena (never freed one by one).
  // kPure: nothing below was changed since parsing, so everything below is in the arena and
  // needs no release of its own. Every way to reach the elements for change drops it.
  enum : uint64_t { kTied = 0x100, kArenaStorage = 0x200, kPure = 0x400 };
  static constexpr uint64_t pack(Kind k) { return static_cast<uint64_t>(k); }
  static uint64_t pack(Kind k, std::size_t size, uint64_t flags) {
    return static_cast<uint64_t>(k) | flags | (static_cast<uint64_t>(size) << 16);
  }
  JsonDocument(uint64_t head, void* p) noexcept : head_(head), u_(reinterpret_cast<uint64_t>(p)) {}

  std::size_t size() const { return static_cast<std::size_t>(head_ >> 16); }
  void set_size(std::size_t n) { head_ = (head_ & 0xffff) | (static_cast<uint64_t>(n) << 16); }
  bool tied() const { return (head_ & kTied) != 0; }
  // The elements may change from here on. (Written only when set, so that readers of a
  // tree already touched never write to it.)
  void touch() {
    if (head_ & kPure) head_ &= ~static_cast<uint64_t>(kPure);
  }
  bool arena_storage() const { return (head_ & kArenaStorage) != 0; }

  Raw release() noexcept {
    Raw r{head_, u_};
    head_ = 0;
    return r;
  }
  static JsonDocument adopt(Raw r) noexcept { return JsonDocument(r.head, reinterpret_cast<void*>(r.payload)); }

  void destroy() noexcept;
  void destroy_elements() noexcept;
  void copy_from(const JsonDocument& other);
  void copy_shallow(const JsonDocument& other, std::vector<std::pair<JsonDocument*, const JsonDocument*>>& pending);
  void copy_from_leaf(const JsonDocument& other);
  // Room for one more element; arena storage moves to the heap first.
  void grow();
  JsonMember* append_member(std::string_view key);

  uint64_t head_;  // kind (8 bits), flags (8 bits), size (48 bits) of a string, array or object
  union {
    bool b_;
    uint64_t u_;
    int64_t i_;
    double f_;
    char* str_;
    JsonDocument* arr_;
    JsonMember* obj_;
  };
};

struct JsonMember {
  JsonMember(std::string_view key, JsonDocument value) : first(key), second(std::move(value)) {}
  JsonMember(JsonKey key, JsonDocument value) : first(std::move(key)), second(std::move(value)) {}
  JsonMember(const JsonMember&) = default;
  JsonMember(JsonMember&&) noexcept = default;
  JsonMember& operator=(const JsonMember&) = default;
  JsonMember& operator=(JsonMember&&) noexcept = default;

  JsonKey first;
  JsonDocument second;

  friend bool operator==(const JsonMember& a, const JsonMember& b) {
    return a.first == b.first && a.second == b.second;
  }
};

inline std::span<const JsonMember> JsonDocument::as_object() const { return {obj_, size()}; }
inline std::span<JsonMember> JsonDocument::as_object() {
  touch();
  return {obj_, size()};
}

}  // namespace vantro::codec
