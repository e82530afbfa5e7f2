#pragma once
// JsonArena: the memory of one parsed tree, taken in a few large blocks and given back at once.

#include <cstddef>
#include <cstdint>

namespace vantro::codec {

class JsonArena {
 public:
  // `first_block`: bytes of the first block (the rest grow from it).
  explicit JsonArena(std::size_t first_block) noexcept
      : next_size_(first_block < kMinBlock ? kMinBlock : first_block) {}
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;
  ~JsonArena();

  void* allocate(std::size_t n, std::size_t align) {
    uintptr_t p = (reinterpret_cast<uintptr_t>(cur_) + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
    if (p + n > reinterpret_cast<uintptr_t>(end_)) return allocate_slow(n, align);
    cur_ = reinterpret_cast<char*>(p + n);
    return reinterpret_cast<void*>(p);
  }
  char* chars(std::size_t n) { return static_cast<char*>(allocate(n, 1)); }

  // Text written in place at the free end: `tail` is where it starts, `room` how many bytes fit; the
  // bytes are kept with `take` (up to a pointer) and handed back with `untake`.
  char* tail() const noexcept { return cur_; }
  std::size_t room(const char* at) const noexcept { return static_cast<std::size_t>(end_ - at); }
  void take(char* upto) noexcept { cur_ = upto; }
  void untake(char* from) noexcept { cur_ = from; }
  // Moves the `used` bytes begun at the tail to a fresh block with `more` bytes free after them.
  char* move_tail(std::size_t used, std::size_t more);

 private:
  static constexpr std::size_t kMinBlock = 64;
  static constexpr std::size_t kMaxBlock = std::size_t{16} << 20;
  void* allocate_slow(std::size_t n, std::size_t align);

  struct Block {
    Block* next;
  };
  char* cur_ = nullptr;
  char* end_ = nullptr;
  Block* blocks_ = nullptr;
  std::size_t next_size_;
};

}  // namespace vantro::codec
