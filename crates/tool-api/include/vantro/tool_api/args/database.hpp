#pragma once
// Argument records of the db and connections tools.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/resource_kind.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api::database {

using common::ManagedResourceKind;

namespace db {
struct Args {
  std::string operation;                            // any text; the tool knows list_connections, inspect and query
  std::optional<common::ResourceId> connection_id;  // parsed while reading
  std::optional<std::string> sql;
  std::optional<std::string> redis_command;
  std::vector<std::string> redis_args;
  std::vector<codec::JsonDocument> params;  // held unchanged
  std::optional<uint64_t> limit;
  std::optional<uint64_t> timeout_ms;
};
// `sql` has no declared default, so the array form must reach it.
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("operation", &Args::operation), defaulted("connection_id", &Args::connection_id),
                      nullable("sql", &Args::sql), defaulted("redis_command", &Args::redis_command),
                      defaulted("redis_args", &Args::redis_args), defaulted("params", &Args::params),
                      defaulted("limit", &Args::limit).width_name(kWordSize),
                      defaulted("timeout_ms", &Args::timeout_ms))
      .refuse_unknown_keys();
}
}  // namespace db

namespace connections {
struct Args {
  std::optional<ManagedResourceKind> kind;  // none: every kind
};
constexpr auto describe(codec::tag_t<Args>) {
  return codec::record<Args>("Args", codec::defaulted("kind", &Args::kind)).refuse_unknown_keys();
}
}  // namespace connections

}  // namespace vantro::tool_api::database
