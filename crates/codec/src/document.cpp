#include "vantro/codec/document.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "arena.hpp"
#include "storage.hpp"

namespace vantro::codec {

// ---- keys ----------------------------------------------------------------------------------------

JsonKey::JsonKey(std::string_view s) : len_(s.size()) {
  if (!s.empty()) {
    data_ = static_cast<char*>(std::malloc(s.size()));
    if (!data_) throw std::bad_alloc();
    std::memcpy(data_, s.data(), s.size());
  }
}

JsonKey::JsonKey(JsonKey&& other) noexcept {
  if (other.in_arena()) {
    // The arena's bytes die with the tree; a key taken out of it gets its own.
    std::size_t n = other.size();
    data_ = static_cast<char*>(std::malloc(n));
    if (!data_) std::abort();
    std::memcpy(data_, other.data_, n);
    len_ = n;
  } else {
    data_ = other.data_;
    len_ = other.len_;
    other.data_ = nullptr;
    other.len_ = 0;
  }
}

JsonKey& JsonKey::operator=(const JsonKey& other) {
  if (this != &other) *this = JsonKey(other);
  return *this;
}

JsonKey& JsonKey::operator=(JsonKey&& other) noexcept {
  if (this != &other) {
    JsonKey tmp(std::move(other));
    release();
    data_ = tmp.data_;
    len_ = tmp.len_;
    tmp.data_ = nullptr;
    tmp.len_ = 0;
  }
  return *this;
}

void JsonKey::release() noexcept {
  if (!in_arena()) std::free(data_);
  data_ = nullptr;
  len_ = 0;
}

// ---- values --------------------------------------------------------------------------------------

JsonDocument::JsonDocument(std::string_view s) : head_(pack(Kind::String, s.size(), 0)), u_(0) {
  if (!s.empty()) {
    str_ = static_cast<char*>(std::malloc(s.size()));
    if (!str_) throw std::bad_alloc();
    std::memcpy(str_, s.data(), s.size());
  }
}

JsonDocument::JsonDocument(Array a) : head_(pack(Kind::Array)), u_(0) {
  if (a.empty()) return;
  JsonDocument* p = heap_storage<JsonDocument>(a.size(), nullptr);
  for (std::size_t i = 0; i < a.size(); ++i) new (&p[i]) JsonDocument(std::move(a[i]));
  arr_ = p;
  head_ = pack(Kind::Array, a.size(), 0);
}

JsonDocument::JsonDocument(Object o) : head_(pack(Kind::Object)), u_(0) {
  if (o.empty()) return;
  JsonMember* p = heap_storage<JsonMember>(o.size(), nullptr);
  for (std::size_t i = 0; i < o.size(); ++i) new (&p[i]) JsonMember(std::move(o[i]));
  obj_ = p;
  head_ = pack(Kind::Object, o.size(), 0);
}

JsonDocument JsonDocument::object(std::initializer_list<JsonMember> members) {
  JsonDocument d = object();
  for (const auto& m : members) d.insert_or_assign(m.first, m.second);
  return d;
}

// Depth of destructors running on this thread: shallow trees are released recursively (fast);
// below this depth the rest is flattened first, so that no tree can exhaust the stack.
thread_local int destroy_depth = 0;
constexpr int kRecursiveDestroyDepth = 48;

void JsonDocument::destroy_elements() noexcept {
  std::size_t n = size();
  if (n == 0) return;
  if (destroy_depth >= kRecursiveDestroyDepth) {
    std::vector<Raw> stack;
    // Roots met on the way keep their arenas until everything detached below them is gone.
    std::vector<JsonArena*> arenas;
    // Moves the containers below `d` whose release would recurse onto `stack`, as bits.
    auto detach_children = [&stack](JsonDocument& d) {
      auto deep = [](const JsonDocument& x) { return x.kind() >= Kind::Array && x.size() != 0 && !(x.head_ & kPure); };
      if (d.kind() == Kind::Array) {
        for (std::size_t i = 0; i < d.size(); ++i) {
          if (deep(d.arr_[i])) stack.push_back(d.arr_[i].release());
        }
      } else {
        for (std::size_t i = 0; i < d.size(); ++i) {
          if (deep(d.obj_[i].second)) stack.push_back(d.obj_[i].second.release());
        }
      }
    };
    detach_children(*this);
    while (!stack.empty()) {
      JsonDocument d = adopt(stack.back());
      stack.pop_back();
      detach_children(d);
      if (!d.arena_storage() && d.arr_) {
        StorageHeader* h = header_of(d.arr_);
        if (h->arena) arenas.push_back(std::exchange(h->arena, nullptr));
      }
    }
    for (JsonArena* a : arenas) delete a;
  }
  ++destroy_depth;
  if (kind() == Kind::Array) {
    for (std::size_t i = 0; i < n; ++i) arr_[i].~JsonDocument();
  } else {
    for (std::size_t i = 0; i < n; ++i) obj_[i].~JsonMember();
  }
  --destroy_depth;
}

void JsonDocument::destroy() noexcept {
  if (kind() == Kind::String) {
    if (!arena_storage()) std::free(str_);
  } else {
    if (!(head_ & kPure)) destroy_elements();
    if (!arena_storage() && arr_) {
      StorageHeader* h = header_of(arr_);
      JsonArena* owned = h->arena;
      std::free(h);
      delete owned;
    }
  }
  head_ = 0;
}

// One level of a copy: scalars and strings whole, arrays and objects with their own storage whose
// container elements start empty and are listed in `pending` (pairs of copy and original), so that
// copying a deep tree never recurses.
void JsonDocument::copy_shallow(const JsonDocument& other,
                                std::vector<std::pair<JsonDocument*, const JsonDocument*>>& pending) {
  std::size_t n = other.size();
  auto copy_or_defer = [&pending](JsonDocument* slot, const JsonDocument& from) {
    if (from.kind() >= Kind::Array && from.size() != 0) {
      new (slot) JsonDocument(pack(from.kind()), nullptr);
      pending.emplace_back(slot, &from);
    } else {
      new (slot) JsonDocument();
      slot->copy_from_leaf(from);
    }
  };
  switch (other.kind()) {
    case Kind::Array: {
      JsonDocument* p = heap_storage<JsonDocument>(n, nullptr);
      arr_ = p;
      head_ = pack(Kind::Array, 0, 0);
      // The size grows with each element made, so a failure half-way leaves a valid tree to release.
      for (std::size_t i = 0; i < n; ++i) {
        copy_or_defer(&p[i], other.arr_[i]);
        set_size(i + 1);
      }
      break;
    }
    case Kind::Object: {
      JsonMember* p = heap_storage<JsonMember>(n, nullptr);
      obj_ = p;
      head_ = pack(Kind::Object, 0, 0);
      for (std::size_t i = 0; i < n; ++i) {
        new (&p[i]) JsonMember(other.obj_[i].first, JsonDocument());
        set_size(i + 1);
        p[i].second.~JsonDocument();
        copy_or_defer(&p[i].second, other.obj_[i].second);
      }
      break;
    }
    default: copy_from_leaf(other); break;
  }
}

// A scalar, a string or an empty container (the value holds nothing yet).
void JsonDocument::copy_from_leaf(const JsonDocument& other) {
  std::size_t n = other.size();
  if (other.kind() == Kind::String) {
    str_ = nullptr;
    if (n) {
      str_ = static_cast<char*>(std::malloc(n));
      if (!str_) throw std::bad_alloc();
      std::memcpy(str_, other.str_, n);
    }
    head_ = pack(Kind::String, n, 0);
    return;
  }
  head_ = pack(other.kind());
  u_ = other.kind() >= Kind::Array ? 0 : other.u_;
}

void JsonDocument::copy_from(const JsonDocument& other) {
  // Built aside: if an allocation fails, the partial copy is released by its own destructor.
  JsonDocument built;
  std::vector<std::pair<JsonDocument*, const JsonDocument*>> pending;
  built.copy_shallow(other, pending);
  while (!pending.empty()) {
    auto [to, from] = pending.back();
    pending.pop_back();
    to->copy_shallow(*from, pending);
  }
  head_ = built.head_;
  u_ = built.u_;
  built.head_ = 0;
}

JsonDocument::JsonDocument(const JsonDocument& other) : head_(0), u_(0) { copy_from(other); }

JsonDocument& JsonDocument::operator=(const JsonDocument& other) {
  if (this != &other) {
    JsonDocument tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this value; take it out before letting go of the old content.
    JsonDocument tmp(std::move(other));
    if (kind() >= Kind::String) destroy();
    head_ = tmp.head_;
    u_ = tmp.u_;
    tmp.head_ = 0;
  }
  return *this;
}

void JsonDocument::grow() {
  std::size_t n = size();
  bool heap = !arena_storage() && arr_;
  if (heap && n < header_of(arr_)->capacity) return;
  std::size_t capacity = n < 4 ? 4 : n * 2;
  JsonArena* owned = heap ? header_of(arr_)->arena : nullptr;
  // Elements hold no pointers to themselves, so their bits move as they are.
  void* p = kind() == Kind::Array ? static_cast<void*>(heap_storage<JsonDocument>(capacity, owned))
                                  : static_cast<void*>(heap_storage<JsonMember>(capacity, owned));
  std::size_t element = kind() == Kind::Array ? sizeof(JsonDocument) : sizeof(JsonMember);
  if (n) std::memcpy(p, static_cast<void*>(arr_), n * element);
  if (heap) {
    header_of(p)->text_size = header_of(arr_)->text_size;
    std::free(header_of(arr_));
  }
  arr_ = static_cast<JsonDocument*>(p);
  head_ &= ~static_cast<uint64_t>(kArenaStorage);
}

JsonMember* JsonDocument::append_member(std::string_view key) {
  touch();
  JsonMember m(key, JsonDocument());
  grow();
  std::size_t n = size();
  new (&obj_[n]) JsonMember(std::move(m));
  set_size(n + 1);
  return &obj_[n];
}

void JsonDocument::push_back(JsonDocument v) {
  touch();
  grow();
  std::size_t n = size();
  new (&arr_[n]) JsonDocument(std::move(v));
  set_size(n + 1);
}

std::size_t JsonDocument::parsed_size() const noexcept {
  if (kind() < Kind::Array || arena_storage() || !arr_) return 0;
  return header_of(arr_)->text_size;
}

double JsonDocument::as_double() const {
  switch (kind()) {
    case Kind::Unsigned: return static_cast<double>(u_);
    case Kind::Signed: return static_cast<double>(i_);
    case Kind::Float: return f_;
    default: return 0;
  }
}

const JsonDocument* JsonDocument::find(std::string_view key) const {
  for (const auto& m : as_object()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

JsonDocument* JsonDocument::find(std::string_view key) {
  touch();
  for (auto& m : as_object()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

JsonDocument& JsonDocument::operator[](std::string_view key) {
  if (JsonDocument* v = find(key)) return *v;
  return append_member(key)->second;
}

void JsonDocument::insert_or_assign(std::string_view key, JsonDocument value) { (*this)[key] = std::move(value); }

bool JsonDocument::swap_remove(std::string_view key) {
  touch();
  std::size_t n = size();
  for (std::size_t i = 0; i < n; ++i) {
    if (obj_[i].first == key) {
      obj_[i].~JsonMember();
      if (i + 1 != n) std::memcpy(static_cast<void*>(&obj_[i]), static_cast<void*>(&obj_[n - 1]), sizeof(JsonMember));
      set_size(n - 1);
      return true;
    }
  }
  return false;
}

bool JsonDocument::erase(std::string_view key) {
  touch();
  std::size_t n = size();
  for (std::size_t i = 0; i < n; ++i) {
    if (obj_[i].first == key) {
      obj_[i].~JsonMember();
      std::memmove(static_cast<void*>(&obj_[i]), static_cast<void*>(&obj_[i + 1]), (n - i - 1) * sizeof(JsonMember));
      set_size(n - 1);
      return true;
    }
  }
  return false;
}

JsonDocument JsonDocument::take_member(std::string_view key) && {
  JsonDocument taken;
  // Found without touching, so that a tree still as parsed is released without a walk.
  const JsonDocument* found = is_object() ? std::as_const(*this).find(key) : nullptr;
  if (found != nullptr) {
    JsonDocument& value = const_cast<JsonDocument&>(*found);
    JsonArena* arena = !arena_storage() && obj_ ? header_of(obj_)->arena : nullptr;
    if (arena == nullptr || !value.tied() || value.kind() < Kind::Array || value.size() == 0) {
      taken = std::move(value);
    } else {
      // The value's elements keep their bits; the arena they point into goes over with them.
      void* p = value.arr_;
      if (value.arena_storage()) {
        const std::size_t n = value.size();
        p = value.is_array() ? static_cast<void*>(heap_storage<JsonDocument>(n, arena))
                             : static_cast<void*>(heap_storage<JsonMember>(n, arena));
        std::memcpy(p, static_cast<void*>(value.arr_),
                    n * (value.is_array() ? sizeof(JsonDocument) : sizeof(JsonMember)));
      } else {
        header_of(p)->arena = arena;
      }
      header_of(p)->text_size = header_of(obj_)->text_size;
      header_of(obj_)->arena = nullptr;
      taken = JsonDocument(value.head_ & ~static_cast<uint64_t>(kTied | kArenaStorage), p);
      value.head_ = 0;
    }
  }
  if (kind() >= Kind::String) destroy();
  head_ = 0;
  return taken;
}

bool operator==(const JsonDocument& a, const JsonDocument& b) {
  using Kind = JsonDocument::Kind;
  // Pairs still to compare; containers push their elements, so deep trees never recurse.
  std::vector<std::pair<const JsonDocument*, const JsonDocument*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case Kind::Null: break;
      case Kind::Bool:
        if (x->b_ != y->b_) return false;
        break;
      case Kind::Unsigned:
      case Kind::Signed:
        if (x->u_ != y->u_) return false;
        break;
      case Kind::Float:
        if (!(x->f_ == y->f_)) return false;
        break;
      case Kind::String:
        if (x->as_string() != y->as_string()) return false;
        break;
      case Kind::Array: {
        auto p = x->as_array(), q = y->as_array();
        if (p.size() != q.size()) return false;
        for (std::size_t i = p.size(); i-- > 0;) pending.emplace_back(&p[i], &q[i]);
        break;
      }
      case Kind::Object: {
        auto p = x->as_object(), q = y->as_object();
        if (p.size() != q.size()) return false;
        for (std::size_t i = p.size(); i-- > 0;) {
          if (!(p[i].first == q[i].first)) return false;
          pending.emplace_back(&p[i].second, &q[i].second);
        }
        break;
      }
    }
  }
  return true;
}

// ---- arena ---------------------------------------------------------------------------------------

JsonArena::~JsonArena() {
  while (blocks_) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

void* JsonArena::allocate_slow(std::size_t n, std::size_t align) {
  std::size_t want = n + align + sizeof(Block);
  std::size_t size = next_size_ < want ? want : next_size_;
  auto* b = static_cast<Block*>(std::malloc(size));
  if (!b) throw std::bad_alloc();
  b->next = blocks_;
  blocks_ = b;
  cur_ = reinterpret_cast<char*>(b + 1);
  end_ = reinterpret_cast<char*>(b) + size;
  next_size_ = next_size_ * 2 > kMaxBlock ? kMaxBlock : next_size_ * 2;
  return allocate(n, align);
}

char* JsonArena::move_tail(std::size_t used, std::size_t more) {
  char* from = cur_;
  char* to = static_cast<char*>(allocate_slow(used + more, 1));
  if (used) std::memcpy(to, from, used);
  cur_ = to;
  return to;
}

}  // namespace vantro::codec
