#pragma once
// The definitions behind parse_args.hpp; include only where readers are instantiated.

#include "vantro/codec/codec.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api {

template <class T>
[[nodiscard]] std::expected<T, ToolError> parse_tool_args_guided(std::string_view text,
                                                                 const std::optional<DeferredGuidance>& guidance) {
  T out{};
  codec::RecordReadError error;
  if (codec::read_json(detail::args_text(text), out, error)) return out;
  return std::unexpected(detail::args_error(error, guidance ? &*guidance : nullptr));
}

template <class T>
[[nodiscard]] std::expected<T, ToolError> parse_tool_args(std::string_view text) {
  return parse_tool_args_guided<T>(text, std::nullopt);
}

}  // namespace vantro::tool_api

// The one reader of a record type, in both forms.
#define VANTRO_TOOLS_ARGS_READER(T)                                                                                \
  template std::expected<T, ::vantro::tool_api::ToolError> vantro::tool_api::parse_tool_args<T>(std::string_view); \
  template std::expected<T, ::vantro::tool_api::ToolError> vantro::tool_api::parse_tool_args_guided<T>(            \
      std::string_view, const std::optional<::vantro::tool_api::DeferredGuidance>&)
