// The Redis driver: inspect lists one SCAN page with each key's type; query sends one allow-listed
// command. Nothing else ever reaches the server.
#include <fmt/format.h>

#include "drivers.hpp"
#include "guards.hpp"
#include "limits.hpp"
#include "resp_client.hpp"
#include "redis_reply.hpp"
#include "values.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::database {
namespace {

using codec::JsonDocument;

// A server error anywhere in the reply fails the command: the first one is the error.
std::expected<RespValue, std::string> checked_command(RespClient& client, const std::vector<std::string>& parts) {
  RespTreeSink tree;
  if (auto read = client.command(parts, tree); !read) return std::unexpected(read.error());
  if (tree.server_error()) return std::unexpected(*tree.server_error());
  return tree.take();
}

// AUTH and SELECT belong to opening the connection: their failures are connection failures.
std::expected<std::unique_ptr<RespClient>, std::string> open(const RedisConnection& p,
                                                             std::chrono::steady_clock::time_point until,
                                                             std::stop_token cancel) {
  RespConnectOptions options;
  options.host = library_host(p.host);
  options.port = p.port;
  options.tls = p.tls;
  options.until = until;
  options.cancel = std::move(cancel);
  auto client = RespClient::connect(options);
  if (!client) return client;
  if (p.password) {
    std::vector<std::string> auth{"AUTH"};
    if (p.user) auth.push_back(*p.user);
    auth.push_back(*p.password);
    if (auto ok = checked_command(**client, auth); !ok) return std::unexpected(ok.error());
  }
  if (p.database != 0) {
    if (auto ok = checked_command(**client, {"SELECT", std::to_string(p.database)}); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return client;
}

// A type is one short word: a server that answers more has it cut, not kept whole for every key of the page.
std::string type_name(const RespValue& v) {
  return common::utf8_lossy(std::string_view(v.text).substr(0, kMaxTypeNameBytes));
}

tool_api::ToolResult inspect(RespClient& client, const RedisRequest& request) {
  auto page = checked_command(client, {"SCAN", "0", "COUNT", std::to_string(request.limit)});
  bool shaped = page && page->kind == RespValue::Kind::Array && page->items.size() == 2 &&
                page->items[1].kind == RespValue::Kind::Array;
  if (!shaped) {
    std::string error = page ? std::string("unexpected reply shape") : page.error();
    return std::unexpected(failed(fmt::format("Redis SCAN failed on {}: {}", request.address, error)));
  }
  std::uint64_t cursor = std::strtoull(page->items[0].text.c_str(), nullptr, 10);
  JsonDocument keys = JsonDocument::array();
  for (const RespValue& key : page->items[1].items) {
    auto type = checked_command(client, {"TYPE", key.text});
    if (!type)
      return std::unexpected(failed(fmt::format("Redis TYPE failed on {}: {}", request.address, type.error())));
    keys.push_back(JsonDocument::object(
        {{"key", JsonDocument(common::utf8_lossy(key.text))}, {"type", JsonDocument(type_name(*type))}}));
  }
  std::vector<JsonDocument> rows;
  rows.push_back(JsonDocument::object(
      {{"next_cursor", JsonDocument(static_cast<unsigned long long>(cursor))}, {"keys", std::move(keys)}}));
  return db_result_output("redis", "inspect", std::move(rows), request.limit);
}

tool_api::ToolResult query(RespClient& client, const RedisRequest& request) {
  if (!request.command) return std::unexpected(tool_api::ToolError::invalid_arguments("redis_command is required"));
  const std::string upper = common::ascii_upper(*request.command);
  auto built = build_redis_command(upper, request.args, request.limit);
  if (!built) return std::unexpected(std::move(built.error()));
  std::string command_text = upper + " ";
  for (std::size_t i = 0; i < request.args.size(); ++i) command_text += (i ? " " : "") + request.args[i];
  RespJsonSink sink(request.limit);
  auto read = client.command(built->parts, sink);
  std::optional<std::string> error = read ? sink.server_error() : std::optional<std::string>(read.error());
  if (error) {
    return std::unexpected(
        failed(fmt::format("Redis {} failed on {}: {}\ncommand: {}", upper, request.address, *error, command_text)));
  }
  std::vector<JsonDocument> rows = sink.take_rows();
  JsonDocument samples = JsonDocument::array();
  for (std::size_t i = 0; i < rows.size() && i < 3; ++i) samples.push_back(sanitize_for_model(rows[i]));
  JsonDocument result =
      JsonDocument::object({{"backend", "redis"},
                            {"operation", "query"},
                            {"command", JsonDocument(*request.command)},
                            {"sample_rows", std::move(samples)},
                            {"model_data_policy",
                             "Only the first three sanitized rows are shown to the model. The UI has the bounded "
                             "result."}});
  const std::size_t row_count = rows.size();
  ResultTable table = result_table(std::move(rows));
  transcript::tool_display::Table display{
      std::move(table.columns), std::move(table.rows), row_count, row_count == request.limit, {}};
  return tool_api::ToolOutput::from_string(codec::to_json_pretty(result))
      .push_display(transcript::ToolDisplay(std::move(display)));
}

}  // namespace

tool_api::ToolResult run_redis(const RedisConnection& profile, const RedisRequest& request,
                               std::chrono::steady_clock::time_point until, std::stop_token cancel) {
  auto client = open(profile, until, std::move(cancel));
  if (!client) return std::unexpected(failed(fmt::format("cannot connect to {}: {}", request.address, client.error())));
  telemetry::log(telemetry::Level::info, "vantro::tools::db", fmt::format("redis: connected to {}", request.address));
  return request.operation == "inspect" ? inspect(**client, request) : query(**client, request);
}

}  // namespace vantro::database
