#include "vantro/common/shared_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace vantro::common {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
  // Local symbols: a library opened late must not change what names already bound resolve to. Calls bind on
  // first use: a tree the size of libcurl's spends much of its load binding functions the program never calls.
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(why != nullptr ? std::string(why) : std::string(soname) + ": cannot be loaded");
  }
  return SharedLibrary(handle, soname);
}

SharedLibrary SharedLibrary::open_required(const char* soname) {
  auto opened = open(soname);
  if (!opened) {
    std::fprintf(stderr, "vantro: %s\n", opened.error().c_str());
    std::abort();
  }
  return *opened;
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
