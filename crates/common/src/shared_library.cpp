#include "vantro/common/shared_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace vantro::common {
namespace {

// Local symbols: a library opened late must not change what names already bound resolve to.
std::expected<void*, std::string> load(const char* soname, int binding) {
  void* handle = ::dlopen(soname, binding | RTLD_LOCAL);
  if (handle != nullptr) return handle;
  const char* why = ::dlerror();
  return std::unexpected(why != nullptr ? std::string(why) : std::string(soname) + ": cannot be loaded");
}

}  // namespace

// Every call bound now: a caller that copes without the library learns here that it cannot use it, rather than
// the process ending at a call the loader cannot bind.
std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
  auto handle = load(soname, RTLD_NOW);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return SharedLibrary(*handle, soname);
}

// Calls bind on first use, as they would had the library been linked: a tree the size of libcurl's spends much of
// its load binding functions the program never calls.
SharedLibrary SharedLibrary::open_required(const char* soname) {
  auto handle = load(soname, RTLD_LAZY);
  if (!handle) {
    std::fprintf(stderr, "vantro: %s\n", handle.error().c_str());
    std::abort();
  }
  return SharedLibrary(*handle, soname);
}

void* SharedLibrary::find(const char* name) const { return ::dlsym(handle_, name); }

void* SharedLibrary::find_required(const char* name) const {
  void* found = find(name);
  if (found == nullptr) {
    std::fprintf(stderr, "vantro: %s has no %s\n", soname_.c_str(), name);
    std::abort();
  }
  return found;
}

}  // namespace vantro::common
