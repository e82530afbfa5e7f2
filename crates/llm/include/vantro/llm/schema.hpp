#pragma once
// Rewrites of a tool's or an answer's JSON Schema for the vendors that accept only part of the
// language. Each takes its input by reference, leaves it untouched and returns a new value; none
// fails. Member order follows the input; a replaced member keeps its place.

#include <optional>

#include "vantro/llm/json.hpp"

namespace vantro::llm {

// Every object whose "type" is the string "object" gets "additionalProperties": false (appended,
// or replacing whatever it held in place). Applies throughout the tree. For structured output of
// vendors that refuse open object schemas.
Json close_object_schemas(const Json& schema);

// True when the object holds "anyOf", "oneOf" or "allOf" as an array.
bool has_schema_combinator(const Json& object);

// First pass for the Gemini form: enum values become texts (integer and number enums become
// strings), "required" keeps only names of declared properties, array schemas get a string item
// schema when theirs says nothing, and scalar schemas lose stray "properties"/"required".
Json prepare_gemini_schema(const Json& schema);

// Second pass: only the keywords the Gemini form accepts, recursing into schema positions; nothing
// for a non-object, or for an object schema with neither non-empty "properties" nor
// "additionalProperties".
std::optional<Json> project_gemini_schema(const Json& schema);

// The "parameters" of a Gemini function declaration: both passes, nothing when none is needed.
std::optional<Json> gemini_schema(const Json& parameters);

// null as "null", a string as itself, anything else as its compact JSON text.
std::string json_text_form(const Json& value);

}  // namespace vantro::llm
