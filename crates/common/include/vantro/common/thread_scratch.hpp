#pragma once

#include <pthread.h>

namespace vantro::common {

// A value each thread keeps for reuse (a buffer that keeps its capacity), made at the thread's first use and
// destroyed when the thread ends; `Tag` keeps apart two uses of one type. Not a thread_local with a destructor:
// the first use of one on a thread registers the destructor under the dynamic loader's lock, which a library
// loading on another thread (libcurl beside the start-up) holds for milliseconds.
template <class T, class Tag>
T& thread_scratch() {
  thread_local T* mine = nullptr;
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    ::pthread_key_create(&made, [](void* value) {
      delete static_cast<T*>(value);
      mine = nullptr;
    });
    return made;
  }();
  if (mine == nullptr) {
    mine = new T();
    ::pthread_setspecific(key, mine);
  }
  return *mine;
}

}  // namespace vantro::common
