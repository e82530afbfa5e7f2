#pragma once

#include <string>
#include <string_view>

namespace vantro::tool_api {

// Text safe inside an XML element or attribute value: characters XML 1.0 does not allow are dropped,
// and & < > " ' become entities.
std::string xml_escape(std::string_view text);

}  // namespace vantro::tool_api
