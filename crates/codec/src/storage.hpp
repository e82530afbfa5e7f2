#pragma once
// Heap storage of an array's or object's elements: a header, then the elements.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace vantro::codec {

class JsonArena;

struct StorageHeader {
  std::size_t capacity;
  JsonArena* arena;       // the arena of the tree whose root this is, released with it
  std::size_t text_size;  // bytes of the text that tree was read from
};

template <class T>
T* heap_storage(std::size_t capacity, JsonArena* arena) {
  auto* h = static_cast<StorageHeader*>(std::malloc(sizeof(StorageHeader) + capacity * sizeof(T)));
  if (!h) throw std::bad_alloc();
  h->capacity = capacity;
  h->arena = arena;
  h->text_size = 0;
  return reinterpret_cast<T*>(h + 1);
}

inline StorageHeader* header_of(void* elements) { return static_cast<StorageHeader*>(elements) - 1; }

}  // namespace vantro::codec
