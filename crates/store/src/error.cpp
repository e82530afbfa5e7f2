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
