#pragma once
// Checking a JSON value against a JSON Schema (draft 7), through valijson over the codec's tree.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "vantro/codec/document.hpp"

namespace vantro::codec {

class JsonSchema {
 public:
  // The compiled schema, or the reason it does not compile (an unsupported or malformed keyword).
  [[nodiscard]] static std::expected<JsonSchema, std::string> compile(const JsonDocument& schema);

  // The text of the first violation found ("<path>: <reason>"), or none when the value conforms.
  std::optional<std::string> first_violation(const JsonDocument& value) const;

 private:
  struct Compiled;
  explicit JsonSchema(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace vantro::codec
