// JSON Schema checks through valijson; its exceptions stay inside this file.
#include "vantro/codec/json_schema.hpp"

#include <cmath>
#include <exception>
#include <limits>

#include "vantro/codec/valijson_adapter.hpp"  // first: it switches valijson to exceptions

#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace vantro::codec {

namespace valijson_support {

const JsonDocument& empty_array() {
  static const JsonDocument value = JsonDocument::array();
  return value;
}

const JsonDocument& empty_object() {
  static const JsonDocument value = JsonDocument::object();
  return value;
}

bool DocValue::isInteger() const {
  if (value_->is_unsigned() || value_->is_signed()) return true;
  if (!value_->is_float()) return false;
  const double f = value_->as_float();
  return std::isfinite(f) && std::trunc(f) == f;
}

bool DocValue::getInteger(std::int64_t& result) const {
  if (!isInteger()) return false;
  if (value_->is_signed()) {
    result = value_->as_signed();
  } else if (value_->is_unsigned()) {
    const std::uint64_t u = value_->as_unsigned();
    result = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
  } else {
    result = static_cast<std::int64_t>(value_->as_float());
  }
  return true;
}

}  // namespace valijson_support

struct JsonSchema::Compiled {
  valijson::Schema schema;
};

std::expected<JsonSchema, std::string> JsonSchema::compile(const JsonDocument& schema) {
  auto compiled = std::make_shared<Compiled>();
  try {
    valijson::SchemaParser parser;
    parser.populateSchema(valijson_support::DocAdapter(schema), compiled->schema);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return JsonSchema(std::move(compiled));
}

std::optional<std::string> JsonSchema::first_violation(const JsonDocument& value) const {
  valijson::Validator validator;
  valijson::ValidationResults results;
  try {
    if (validator.validate(compiled_->schema, valijson_support::DocAdapter(value), &results)) return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  valijson::ValidationResults::Error error;
  if (!results.popError(error)) return std::string("the value does not match the schema");
  std::string path;
  for (const std::string& step : error.context) path += step;
  return path.empty() ? error.description : path + ": " + error.description;
}

}  // namespace vantro::codec
