#include "vantro/objects/object_error.hpp"

#include <cerrno>

#include "vantro/common/disk_full.hpp"
#include "vantro/common/overloaded.hpp"

namespace vantro::objects {

std::string ObjectError::message() const {
  return std::visit(common::Overloaded{
                        [](const NotFound& e) { return "object not found: " + e.id.to_string(); },
                        [](const AlgoMismatch& e) {
                          return "object id algorithm mismatch: store is " + std::string(algo_text(e.store)) +
                                 ", id is " + std::string(algo_text(e.id));
                        },
                        [](const BadId& e) { return "malformed object id: " + e.text; },
                        [](const Corrupt& e) { return "corrupt object " + e.id.to_string() + ": " + e.reason; },
                        [this](const Io& e) {
                          if (auto where = full_disk_path()) return common::disk_full_text(*where);
                          if (!e.text.empty()) return e.text;
                          return e.code.message() + " (os error " + std::to_string(e.code.value()) + ")";
                        },
                        [](const Backend& e) { return e.text; },
                        [](const Unsupported& e) { return "本对象库不支持：" + e.text; },
                    },
                    value_);
}

std::optional<std::string> ObjectError::full_disk_path() const {
  const Io* io = get<Io>();
  if (io == nullptr || io->code.category() != std::generic_category()) return std::nullopt;
  if (!common::is_disk_full_errno(io->code.value())) return std::nullopt;
  return io->path.empty() ? std::string("the object store") : io->path;
}

ObjectError ObjectError::at(const std::string& path) const {
  ObjectError located = *this;
  if (auto* io = std::get_if<Io>(&located.value_); io != nullptr && io->path.empty()) io->path = path;
  return located;
}

}  // namespace vantro::objects
