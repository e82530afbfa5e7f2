#include "moved_data.hpp"

#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"

namespace vantro::store::detail {

std::string moved_data_stub(std::string_view data) {
  auto doc = codec::parse_json(data);
  if (!doc || !doc->is_object()) return "null";
  const auto* name = doc->find("name");
  if (!name || !name->is_string()) return "null";
  return codec::to_json(codec::JsonDocument::object({{"name", codec::JsonDocument(name->as_string())}}));
}

bool is_moved_data_stub(std::string_view data) {
  if (data == "null") return true;
  if (!data.starts_with(R"({"name":)")) return false;
  auto doc = codec::parse_json(data);
  return doc && doc->is_object() && doc->as_object().size() == 1;
}

}  // namespace vantro::store::detail
