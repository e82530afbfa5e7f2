// The engine commands, expanded from the operation table: one generic adapter instantiated per row, so no
// command can drift from the operation it calls.
#include "engine_commands.hpp"

#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "../../lib/args.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/engine/engine.hpp"
#include "vantro/daemon_wire/wire_traits.hpp"

namespace vantro::desktop {
namespace {

template <class T>
std::expected<T, std::string> read_wire(const Invocation& call, std::string_view key) {
  if constexpr (daemon_wire::has_wire<T>) {
    return read_arg<T>(call, key);
  } else {
    // A missing key or a bytes payload is still told as such.
    using Any = std::conditional_t<is_optional<T>::value, std::optional<codec::JsonDocument>, codec::JsonDocument>;
    if (auto present = read_arg<Any>(call, key); !present) return std::unexpected(std::move(present.error()));
    return std::unexpected(invalid_args(call.command, key, "this build has no JSON reader for the argument"));
  }
}

template <class R>
Outcome reply_of(engine::Reply<R>&& result) {
  if (!result) return {false, codec::write_json(result.error())};
  if constexpr (std::is_void_v<R>) {
    return {true, "null"};
  } else if constexpr (daemon_wire::has_wire<R>) {
    return {true, codec::write_json(*result)};
  } else {
    return {false, json_string("JSON error: this build has no JSON writer for the reply")};
  }
}

template <class R, class... A, std::size_t... I>
Outcome run_with(engine::Reply<R> (engine::EngineApi::*operation)(A...), engine::EngineApi& engine,
                 [[maybe_unused]] const Invocation& call, [[maybe_unused]] std::span<const std::string> keys,
                 std::index_sequence<I...>) {
  [[maybe_unused]] std::tuple<std::optional<std::remove_cvref_t<A>>...> values;
  std::string failure;
  // Keys are read in order and the first failure stops the rest.
  const bool read = ([&] {
    auto value = read_wire<std::remove_cvref_t<A>>(call, keys[I]);
    if (!value) {
      failure = std::move(value.error());
      return false;
    }
    std::get<I>(values).emplace(std::move(*value));
    return true;
  }() && ...);
  if (!read) return {false, json_string(failure)};
  return reply_of<R>((engine.*operation)(*std::get<I>(values)...));
}

template <class R, class... A>
Outcome run_operation(engine::Reply<R> (engine::EngineApi::*operation)(A...), engine::EngineApi& engine,
                      const Invocation& call, std::span<const std::string> keys) {
  return run_with(operation, engine, call, keys, std::index_sequence_for<A...>{});
}

std::vector<std::string> keys_of(std::string_view arguments) {
  std::vector<std::string> keys;
  arguments.remove_prefix(1);
  arguments.remove_suffix(1);
  while (!arguments.empty()) {
    const auto comma = arguments.find(',');
    auto name = arguments.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) keys.push_back(payload_key(name));
    if (comma == std::string_view::npos) break;
    arguments.remove_prefix(comma + 1);
  }
  return keys;
}

#define VANTRO_DESKTOP_ENGINE_COMMAND(ctx, slot, name, Service, Reply_, params, args, form)                \
  EngineCommand{#name, keys_of(#args),                                                                     \
                [](engine::EngineApi& engine, const Invocation& call, std::span<const std::string> keys) { \
                  return run_operation(&engine::EngineApi::name, engine, call, keys);                      \
                }},

const std::vector<EngineCommand>& table() {
  static const std::vector<EngineCommand> commands{VANTRO_ENGINE_OPERATIONS(VANTRO_DESKTOP_ENGINE_COMMAND, ~)};
  return commands;
}

#undef VANTRO_DESKTOP_ENGINE_COMMAND

}  // namespace

std::string payload_key(std::string_view parameter) {
  if (parameter == "session") return "sessionId";
  if (parameter == "turn") return "turnId";
  std::string key;
  bool upper = false;
  for (const char c : parameter) {
    if (c == '_') {
      upper = true;
      continue;
    }
    key.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return key;
}

std::span<const EngineCommand> engine_commands() { return table(); }

const EngineCommand* find_engine_command(std::string_view name) {
  for (const auto& command : table()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace vantro::desktop
