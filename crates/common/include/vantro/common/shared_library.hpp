#pragma once

#include <expected>
#include <string>

namespace vantro::common {

// A system library opened on first use rather than linked: what start-up never needs is neither mapped nor
// relocated. The library stays loaded for the life of the process (its threads and types may outlive a caller).
class SharedLibrary {
 public:
  // `soname` as the dynamic linker finds it ("libsecret-1.so.0"); the error is dlerror()'s text, a call of the
  // library's tree that nothing defines included.
  static std::expected<SharedLibrary, std::string> open(const char* soname);
  // For a package dependency whose calls are forwarded to it: without it the program stops with the
  // reason, as it would have at start had the library been linked; as then, a call of its tree that nothing
  // defines ends the program when it is first made.
  static SharedLibrary open_required(const char* soname);

  // A symbol of the library or of a library it depends on; nullptr when there is none.
  [[nodiscard]] void* find(const char* name) const;

  // Stores `name` into `slot` as its own function type; false (slot left empty) when there is no such symbol.
  template <typename Fn>
  bool bind(Fn*& slot, const char* name) const {
    slot = reinterpret_cast<Fn*>(find(name));
    return slot != nullptr;
  }

  // The symbol, or the program stops with its name (a library older than the one it was built for).
  template <typename Fn>
  Fn* require(const char* name) const {
    return reinterpret_cast<Fn*>(find_required(name));
  }

 private:
  SharedLibrary(void* handle, const char* soname) : handle_(handle), soname_(soname) {}
  [[nodiscard]] void* find_required(const char* name) const;
  void* handle_ = nullptr;
  std::string soname_;
};

}  // namespace vantro::common
