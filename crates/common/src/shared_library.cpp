#include "vantro/common/shared_library.hpp"

#include <dlfcn.h>

namespace vantro::common {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
  // Local symbols: a library opened late must not change what names already bound resolve to.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(why != nullptr ? std::string(why) : std::string(soname) + ": cannot be loaded");
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::find(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace vantro::common
