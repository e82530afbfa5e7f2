#include "schema.hpp"

namespace vantro::llm::gemini {

std::optional<Json> gemini_parameters_schema(const Json& schema) {
  if (!schema.is_object()) return std::nullopt;
  const Json* type = schema.find("type");
  if (type && type->is_string() && type->as_string() == "object") {
    const Json* properties = schema.find("properties");
    const bool has_properties = properties && properties->is_object() && !properties->as_object().empty();
    if (!has_properties && !schema.find("additionalProperties")) return std::nullopt;
  }
  return schema;
}

}  // namespace vantro::llm::gemini
