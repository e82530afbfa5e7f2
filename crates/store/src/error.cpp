#include "vantro/store/error.hpp"

#include "vantro/common/overloaded.hpp"

namespace vantro::store {

std::string StoreError::message() const {
  return std::visit(common::Overloaded{
                        [](const Sqlite& e) { return e.error.message(); },
                        [](const NoSuchSession& e) { return "no such session: " + e.session_id.to_string(); },
                        [](const NotFound& e) { return "no such " + e.kind + ": " + e.id; },
                        [](const Corrupt& e) { return "corrupt row: " + e.message; },
                        [](const Json& e) { return e.error.message(); },
                        [](const Object& e) { return e.error.message(); },
                    },
                    value);
}

std::optional<std::string> StoreError::full_disk_path() const {
  if (const auto* s = std::get_if<Sqlite>(&value); s != nullptr && s->error.is_disk_full())
    return s->error.path.empty() ? std::string("the state database") : s->error.path;
  if (const auto* o = std::get_if<Object>(&value)) return o->error.full_disk_path();
  return std::nullopt;
}

std::string StoreError::debug() const {
  return std::visit(common::Overloaded{
                        [](const Sqlite& e) { return "Sqlite(" + e.error.message() + ")"; },
                        [](const NoSuchSession& e) { return "NoSuchSession(" + e.session_id.to_string() + ")"; },
                        [](const NotFound& e) { return "NotFound { kind: " + e.kind + ", id: " + e.id + " }"; },
                        [](const Corrupt& e) { return "Corrupt(" + e.message + ")"; },
                        [](const Json& e) { return "Json(" + e.error.message() + ")"; },
                        [](const Object& e) { return "Object(" + e.error.message() + ")"; },
                    },
                    value);
}

}  // namespace vantro::store
