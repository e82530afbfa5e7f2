#include "vantro/objects/object_store.hpp"

namespace vantro::objects {

std::expected<std::string, ObjectError> ObjectStore::read(const ObjectId& id) const {
  auto reader = open(id);
  if (!reader) return std::unexpected(reader.error());
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    auto n = (*reader)->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::expected<void, ObjectError> ObjectStore::check_algo(const ObjectId& id) const {
  if (id.algo != algo()) return std::unexpected(ObjectError::AlgoMismatch{algo(), id.algo});
  return {};
}

}  // namespace vantro::objects
