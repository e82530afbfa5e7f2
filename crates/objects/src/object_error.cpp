#include "vantro/objects/object_error.hpp"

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
                        [](const Io& e) {
                          if (!e.text.empty()) return e.text;
                          return e.code.message() + " (os error " + std::to_string(e.code.value()) + ")";
                        },
                        [](const Backend& e) { return e.text; },
                        [](const Unsupported& e) { return "本对象库不支持：" + e.text; },
                    },
                    value_);
}

}  // namespace vantro::objects
