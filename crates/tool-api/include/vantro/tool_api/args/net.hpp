#pragma once
// Argument records of the web tools.

#include <cstdint>
#include <optional>
#include <string>

#include "vantro/codec/describe.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api::net {

namespace web_fetch {
struct Args {
  std::string url;
};
constexpr auto describe(codec::tag_t<Args>) { return codec::record<Args>("Args", codec::required("url", &Args::url)); }
}  // namespace web_fetch

namespace web_search {
struct Args {
  std::string query;
  std::optional<uint32_t> num_results;
  std::optional<std::string> mode;  // any text here; the tool judges it
  bool fresh = false;
  std::optional<uint32_t> max_chars;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("query", &Args::query), nullable("num_results", &Args::num_results),
                      nullable("mode", &Args::mode), defaulted("fresh", &Args::fresh),
                      nullable("max_chars", &Args::max_chars));
}
}  // namespace web_search

}  // namespace vantro::tool_api::net
