#pragma once
// The "parameters" schema of a Gemini function declaration.

#include <optional>

#include "vantro/llm/json.hpp"

namespace vantro::llm::gemini {

// Nothing for a schema that is not an object, or an object schema with neither non-empty
// "properties" nor "additionalProperties"; otherwise the schema in the form Gemini accepts.
std::optional<Json> gemini_parameters_schema(const Json& schema);

}  // namespace vantro::llm::gemini
