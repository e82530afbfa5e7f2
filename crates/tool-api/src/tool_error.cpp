#include "vantro/tool_api/tool_error.hpp"

#include "vantro/common/overloaded.hpp"

namespace vantro::tool_api {

std::string ToolError::message() const {
  return std::visit(common::Overloaded{
                        [](const InvalidArguments& e) { return "invalid arguments: " + e.text; },
                        [](const Io& e) {
                          if (!e.text.empty()) return e.text;
                          return e.code.message() + " (os error " + std::to_string(e.code.value()) + ")";
                        },
                        [](const Objects& e) { return e.error.message(); },
                        [](const Failed& e) { return e.text; },
                        [](const Unavailable& e) { return "not available in this run: " + std::string(e.what); },
                    },
                    value_);
}

}  // namespace vantro::tool_api
