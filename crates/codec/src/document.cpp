#include "vantro/codec/document.hpp"

#include <algorithm>

namespace vantro::codec {
namespace {

bool is_nonempty_container(const JsonDocument& d) {
  return (d.is_array() && !d.as_array().empty()) || (d.is_object() && !d.as_object().empty());
}

// Moves the non-empty containers below `d` onto `stack`, so that destroying `d` recurses no deeper.
void detach_children(JsonDocument& d, std::vector<JsonDocument>& stack) {
  if (d.is_array()) {
    for (auto& child : d.as_array()) {
      if (is_nonempty_container(child)) stack.push_back(std::move(child));
    }
  } else if (d.is_object()) {
    for (auto& member : d.as_object()) {
      if (is_nonempty_container(member.second)) stack.push_back(std::move(member.second));
    }
  }
}

}  // namespace

JsonDocument JsonDocument::object(std::initializer_list<Member> members) {
  JsonDocument d = object();
  for (const auto& m : members) d.insert_or_assign(m.first, m.second);
  return d;
}

// Depth of destructors running on this thread: shallow trees are released recursively (fast);
// below this depth the rest is flattened first, so that no tree can exhaust the stack.
thread_local int destroy_depth = 0;
constexpr int kRecursiveDestroyDepth = 48;

void JsonDocument::destroy() noexcept {
  switch (kind_) {
    case Kind::String:
      s_.~basic_string();
      break;
    case Kind::Array:
    case Kind::Object: {
      if (destroy_depth < kRecursiveDestroyDepth) {
        ++destroy_depth;
        if (kind_ == Kind::Array) {
          a_.~Array();
        } else {
          o_.~Object();
        }
        --destroy_depth;
        break;
      }
      std::vector<JsonDocument> stack;
      detach_children(*this, stack);
      while (!stack.empty()) {
        JsonDocument d = std::move(stack.back());
        stack.pop_back();
        detach_children(d, stack);
      }
      if (kind_ == Kind::Array) {
        a_.~Array();
      } else {
        o_.~Object();
      }
      break;
    }
    default:
      break;
  }
  kind_ = Kind::Null;
}

void JsonDocument::move_heavy(JsonDocument& other) noexcept {
  kind_ = other.kind_;
  switch (kind_) {
    case Kind::String: new (&s_) std::string(std::move(other.s_)); break;
    case Kind::Array: new (&a_) Array(std::move(other.a_)); break;
    default: new (&o_) Object(std::move(other.o_)); break;
  }
  // The moved-from string or vector holds no memory; it needs no destructor.
  other.kind_ = Kind::Null;
}

void JsonDocument::copy_from(const JsonDocument& other) {
  switch (other.kind_) {
    case Kind::String: new (&s_) std::string(other.s_); break;
    case Kind::Array: new (&a_) Array(other.a_); break;
    case Kind::Object: new (&o_) Object(other.o_); break;
    default: u_ = other.u_; break;
  }
  kind_ = other.kind_;
}

JsonDocument::JsonDocument(const JsonDocument& other) : kind_(Kind::Null), u_(0) { copy_from(other); }

JsonDocument& JsonDocument::operator=(const JsonDocument& other) {
  if (this != &other) {
    JsonDocument tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

JsonDocument& JsonDocument::move_assign_slow(JsonDocument& other) noexcept {
  if (this != &other) {
    // `other` may live inside this value; take it out before letting go of the old content.
    JsonDocument tmp;
    tmp.move_from(other);
    if (kind_ >= Kind::String) destroy();
    move_from(tmp);
  }
  return *this;
}

double JsonDocument::as_double() const {
  switch (kind_) {
    case Kind::Unsigned: return static_cast<double>(u_);
    case Kind::Signed: return static_cast<double>(i_);
    case Kind::Float: return f_;
    default: return 0;
  }
}

const JsonDocument* JsonDocument::find(std::string_view key) const {
  for (const auto& m : o_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

JsonDocument* JsonDocument::find(std::string_view key) {
  for (auto& m : o_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

JsonDocument& JsonDocument::operator[](std::string_view key) {
  if (JsonDocument* v = find(key)) return *v;
  o_.emplace_back(std::string(key), JsonDocument());
  return o_.back().second;
}

void JsonDocument::insert_or_assign(std::string_view key, JsonDocument value) {
  (*this)[key] = std::move(value);
}

bool JsonDocument::swap_remove(std::string_view key) {
  for (std::size_t i = 0; i < o_.size(); ++i) {
    if (o_[i].first == key) {
      if (i + 1 != o_.size()) o_[i] = std::move(o_.back());
      o_.pop_back();
      return true;
    }
  }
  return false;
}

bool JsonDocument::erase(std::string_view key) {
  auto it = std::find_if(o_.begin(), o_.end(), [&](const Member& m) { return m.first == key; });
  if (it == o_.end()) return false;
  o_.erase(it);
  return true;
}

bool operator==(const JsonDocument& a, const JsonDocument& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JsonDocument::Kind::Null: return true;
    case JsonDocument::Kind::Bool: return a.b_ == b.b_;
    case JsonDocument::Kind::Unsigned: return a.u_ == b.u_;
    case JsonDocument::Kind::Signed: return a.i_ == b.i_;
    case JsonDocument::Kind::Float: return a.f_ == b.f_;
    case JsonDocument::Kind::String: return a.s_ == b.s_;
    case JsonDocument::Kind::Array: return a.a_ == b.a_;
    case JsonDocument::Kind::Object: return a.o_ == b.o_;
  }
  return false;
}

}  // namespace vantro::codec
