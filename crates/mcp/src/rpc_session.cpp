#include "rpc_session.hpp"

#include <charconv>
#include <thread>

#include "answer_outline.hpp"
#include "vantro/codec/limits.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/telemetry/logging.hpp"
#include "limits.hpp"

namespace vantro::mcp::detail {

namespace {

using codec::JsonDocument;

constexpr std::string_view kTooManyRequests = "the client is answering too many server requests at once";
constexpr std::string_view kNotReading = "the server stopped reading its input";

std::string message_text(std::string_view key, JsonDocument id, JsonDocument payload) {
  return codec::to_json(
      JsonDocument::object({{"jsonrpc", JsonDocument("2.0")}, {"id", std::move(id)}, {key, std::move(payload)}}));
}

// A request's members up to its params; the caller writes those and closes the object.
void begin_request(codec::JsonWriter& writer, std::int64_t id, std::string_view method) {
  static constexpr codec::WireName kJsonRpc("jsonrpc"), kId("id"), kMethod("method");
  writer.begin_object();
  writer.key(kJsonRpc);
  writer.raw(R"("2.0")");
  writer.key(kId);
  writer.signed_int(id);
  writer.key(kMethod);
  writer.string(method);
}

// The request's text, written straight from its parts: a call builds no tree around its parameters.
std::string request_text(std::int64_t id, std::string_view method, const JsonDocument& params) {
  std::string text;
  text.reserve(method.size() + 96);
  codec::JsonWriter writer(text);
  begin_request(writer, id, method);
  if (!params.is_null()) {
    writer.key("params");
    writer.document(params);
  }
  writer.end_object();
  return text;
}

std::optional<std::int64_t> integer_id(const JsonDocument* id) {
  if (id == nullptr) return std::nullopt;
  if (id->is_unsigned() && id->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(id->as_unsigned());
  }
  if (id->is_signed()) return id->as_signed();
  return std::nullopt;
}

RpcFailure error_failure(const JsonDocument& error) {
  RpcFailure failure{RpcFailure::Kind::Error, 0, "the server answered with an error"};
  if (!error.is_object()) return failure;
  if (const JsonDocument* code = error.find("code"); code != nullptr && code->is_number()) {
    failure.code = code->is_signed() ? code->as_signed() : static_cast<std::int64_t>(code->as_double());
  }
  if (const JsonDocument* message = error.find("message"); message != nullptr && message->is_string()) {
    failure.text = std::string(message->as_string());
  }
  return failure;
}

}  // namespace

void RpcSession::attach(std::weak_ptr<Wire> wire) {
  std::lock_guard lock(mutex_);
  wire_ = std::move(wire);
}

std::expected<void, std::string> RpcSession::send(std::string text, std::optional<std::int64_t> id) {
  // The wire is used outside the lock so that a slow send never blocks deliveries; the reference
  // keeps it alive while a late answer is sent as the connection goes away.
  std::shared_ptr<Wire> wire;
  {
    std::lock_guard lock(mutex_);
    wire = ended_ ? nullptr : wire_.lock();
    if (!wire) return std::unexpected(ended_ ? end_reason_ : std::string("not connected"));
  }
  return wire->send(std::move(text), id);
}

std::expected<RpcSession::Opened, RpcFailure> RpcSession::open(const RequestOptions& options) {
  auto pending = std::make_shared<Pending>();
  pending->progress = options.progress;
  pending->interaction = options.interaction;
  std::lock_guard lock(mutex_);
  if (ended_) return std::unexpected(RpcFailure{RpcFailure::Kind::Closed, 0, end_reason_});
  const std::int64_t id = next_id_++;
  pending_.emplace(id, pending);
  return Opened{id, std::move(pending)};
}

std::expected<JsonDocument, RpcFailure> RpcSession::request(std::string_view method, JsonDocument params,
                                                            const RequestOptions& options) {
  auto opened = open(options);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (options.progress) {
    if (!params.is_object()) params = JsonDocument::object();
    params["_meta"] = JsonDocument::object({{"progressToken", JsonDocument(static_cast<long long>(opened->id))}});
  }
  return exchange(*opened, request_text(opened->id, method, params), options);
}

std::expected<JsonDocument, RpcFailure> RpcSession::request(std::string_view method, const ParamsWriter& params,
                                                            const RequestOptions& options) {
  auto opened = open(options);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::string text;
  text.reserve(method.size() + 128);
  codec::JsonWriter writer(text);
  begin_request(writer, opened->id, method);
  static constexpr codec::WireName kParams("params"), kMeta("_meta"), kProgressToken("progressToken");
  writer.key(kParams);
  writer.begin_object();
  params(writer);
  if (options.progress) {
    writer.key(kMeta);
    writer.begin_object();
    writer.key(kProgressToken);
    writer.signed_int(opened->id);
    writer.end_object();
  }
  writer.end_object();
  writer.end_object();
  return exchange(*opened, std::move(text), options);
}

std::expected<JsonDocument, RpcFailure> RpcSession::exchange(const Opened& opened, std::string text,
                                                             const RequestOptions& options) {
  const std::int64_t id = opened.id;
  const std::shared_ptr<Pending>& pending = opened.pending;
  if (auto sent = send(std::move(text), id); !sent) {
    {
      std::lock_guard lock(mutex_);
      pending_.erase(id);
    }
    // A full queue means the server stopped reading, and the stream may end in half a message.
    if (sent.error() == kNotReading) end(sent.error());
    return std::unexpected(RpcFailure{RpcFailure::Kind::Closed, 0, std::move(sent.error())});
  }

  std::shared_ptr<Wire> wire;
  {
    std::lock_guard lock(mutex_);
    wire = ended_ ? nullptr : wire_.lock();
  }
  if (wire) {
    (void)wire->read_in_place(
        [&] {
          std::lock_guard lock(mutex_);
          return pending->outcome.has_value();
        },
        options.deadline, options.stop);
    wire.reset();
  }

  std::unique_lock lock(mutex_);
  const auto done = [&] { return pending->outcome.has_value(); };
  // An answer read in place needs no wait, nor the stop callback a wait registers.
  bool answered = done();
  if (!answered && options.deadline) {
    answered = changed_.wait_until(lock, options.stop, *options.deadline, done);
  } else if (!answered) {
    answered = changed_.wait(lock, options.stop, done);
  }
  if (answered) return std::move(*pending->outcome);
  pending_.erase(id);
  const bool cancelled = options.stop.stop_requested();
  wire = wire_.lock();
  lock.unlock();
  if (wire) wire->abandon(id);
  // A server that has not even taken the request within its time has stopped reading: the stream may
  // hold half a message, so the session is over.
  if (!cancelled && wire && wire->unsent(id)) {
    end(std::string(kNotReading));
    return std::unexpected(RpcFailure{RpcFailure::Kind::Closed, 0, std::string(kNotReading)});
  }
  // The server may still be working on it; tell it the answer is no longer wanted.
  if (options.announce_cancel)
    notify("notifications/cancelled",
           JsonDocument::object({{"requestId", JsonDocument(static_cast<long long>(id))},
                                 {"reason", JsonDocument(cancelled ? "cancelled by the user" : "timed out")}}));
  return std::unexpected(RpcFailure{cancelled ? RpcFailure::Kind::Cancelled : RpcFailure::Kind::TimedOut, 0, {}});
}

void RpcSession::notify(std::string_view method, JsonDocument params) {
  JsonDocument message = JsonDocument::object({{"jsonrpc", JsonDocument("2.0")}, {"method", JsonDocument(method)}});
  if (!params.is_null()) message.insert_or_assign("params", std::move(params));
  (void)send(codec::to_json(message), std::nullopt);  // a notification on a closed session has no one to tell
}

void RpcSession::settle(std::int64_t id, std::expected<JsonDocument, RpcFailure> outcome) {
  std::lock_guard lock(mutex_);
  const auto it = pending_.find(id);
  if (it == pending_.end()) return;
  it->second->outcome = std::move(outcome);
  pending_.erase(it);
  changed_.notify_all();
}

void RpcSession::fail(std::int64_t id, std::string text) {
  settle(id, std::unexpected(RpcFailure{RpcFailure::Kind::Closed, 0, std::move(text)}));
}

void RpcSession::end(std::string reason) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  end_reason_ = std::move(reason);
  wire_.reset();
  for (auto& [_, pending] : pending_) {
    pending->outcome = std::unexpected(RpcFailure{RpcFailure::Kind::Closed, 0, end_reason_});
  }
  pending_.clear();
  changed_.notify_all();
}

bool RpcSession::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool RpcSession::awaited() const {
  std::lock_guard lock(mutex_);
  return !pending_.empty();
}

std::uint64_t RpcSession::tools_changed() const {
  std::lock_guard lock(mutex_);
  return tools_changed_;
}

std::uint64_t RpcSession::wait_tools_changed(std::uint64_t beyond, std::chrono::nanoseconds limit) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return tools_changed_ > beyond || ended_; });
  return tools_changed_;
}

void RpcSession::deliver(std::string_view text, std::optional<std::int64_t> related) {
  auto parsed = codec::parse_json(text);
  if (!parsed) return deliver_unreadable(text, parsed.error().message());
  if (parsed->is_array()) {
    for (auto& message : parsed->as_array()) handle_message(message, related);
  } else {
    handle_message(*parsed, related);
  }
}

void RpcSession::deliver_unreadable(std::string_view text, const std::string& reason) {
  const AnswerOutline outline = outline_answer(text);
  // A listing with one tool nested too deep for the reader loses that tool, not the listing.
  if (outline.depth >= codec::kMaxJsonDepth && !outline.has_method) {
    if (auto pruned = without_deep_tools(text, codec::kMaxJsonDepth)) {
      if (auto readable = codec::parse_json(pruned->text)) {
        for (const auto& name : pruned->dropped)
          telemetry::log(telemetry::Level::warn, "vantro::mcp",
                         "a tool is left out: its schema nests deeper than " +
                             std::to_string(codec::kMaxJsonDepth - 1) + " levels",
                         {{"server", server_id_}, {"tool", common::utf8_lossy(name)}});
        return handle_message(*readable, std::nullopt);
      }
    }
  }
  if (outline.id && !outline.has_method) {
    settle(*outline.id,
           std::unexpected(RpcFailure{RpcFailure::Kind::Error, 0, "the server's answer cannot be read: " + reason}));
    return;
  }
  telemetry::log(telemetry::Level::debug, "vantro::mcp", "unreadable message from the server: " + reason);
}

void RpcSession::handle_message(JsonDocument& held, std::optional<std::int64_t> related) {
  // Read without touching, so that a tree still as parsed is released without a walk.
  const JsonDocument& message = held;
  if (!message.is_object()) return;
  const JsonDocument* method = message.find("method");
  const JsonDocument* id = message.find("id");
  if (method != nullptr && method->is_string()) {
    const JsonDocument* params = message.find("params");
    if (id != nullptr) {
      answer(*id, std::string(method->as_string()), params != nullptr ? *params : JsonDocument(), related);
      return;
    }
    if (method->as_string() == "notifications/tools/list_changed") {
      std::lock_guard lock(mutex_);
      ++tools_changed_;
      changed_.notify_all();
      return;
    }
    if (method->as_string() != "notifications/progress" || params == nullptr || !params->is_object()) return;
    const auto token = integer_id(params->find("progressToken"));
    ProgressFn progress;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = token ? pending_.find(*token) : pending_.end(); it != pending_.end()) {
        progress = it->second->progress;
      }
    }
    if (progress) progress(*params);
    return;
  }
  // An answer of the wrong shape still names its request: that request fails now, with the reason.
  if (id != nullptr && id->is_string()) {
    std::int64_t number = 0;
    const std::string_view text = id->as_string();
    if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        ec == std::errc() && end == text.data() + text.size())
      settle(number, std::unexpected(RpcFailure{RpcFailure::Kind::Error, 0,
                                                "the server's answer names the request with a string id"}));
    return;
  }
  const auto response_id = integer_id(id);
  if (!response_id) return;
  if (const JsonDocument* error = message.find("error")) {
    settle(*response_id, std::unexpected(error_failure(*error)));
  } else if (message.find("result") != nullptr) {
    // A message read on its own gives its result without a copy; one of a batch is copied out.
    settle(*response_id, std::move(held).take_member("result"));
  } else {
    settle(*response_id, std::unexpected(RpcFailure{RpcFailure::Kind::Error, 0,
                                                    "the server's answer has neither a result nor an error"}));
  }
}

std::shared_ptr<const InteractionContext> RpcSession::serving_call(const JsonDocument& params,
                                                                   std::optional<std::int64_t> related) const {
  // Our progress token is the call's request id: a server that passes it on names the call.
  const JsonDocument* meta = params.is_object() ? params.find("_meta") : nullptr;
  const auto token = integer_id(meta != nullptr && meta->is_object() ? meta->find("progressToken") : nullptr);
  // A request that names a call is that call's alone, even when the call has ended: it is never put to
  // another one.
  if (const auto named = token ? token : related) {
    const auto it = pending_.find(*named);
    return it != pending_.end() ? it->second->interaction : nullptr;
  }
  // Otherwise only a lone call in flight is sure to be the one asking; with none or several, whoever is
  // picked may be another session's user, who would answer for a call not theirs.
  std::shared_ptr<const InteractionContext> calling;
  for (const auto& [_, pending] : pending_) {
    if (!pending->interaction) continue;
    if (calling) return nullptr;
    calling = pending->interaction;
  }
  return calling;
}

void RpcSession::answer(JsonDocument id, std::string method, JsonDocument params, std::optional<std::int64_t> related) {
  std::shared_ptr<const InteractionContext> calling;
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    calling = serving_call(params, related);
    // A server that floods requests gets no thread per request beyond this; the rest are refused, since
    // a request left unanswered would hold the server for ever.
    refused = answering_ >= kMaxAnsweredRequests;
    if (!refused) ++answering_;
  }
  if (refused) {
    telemetry::log(telemetry::Level::debug, "vantro::mcp", "too many server requests at once; one is refused");
    (void)send(message_text("error", std::move(id),
                            JsonDocument::object({{"code", JsonDocument(static_cast<long long>(kInternalError))},
                                                  {"message", JsonDocument(kTooManyRequests)}})),
               std::nullopt);
    return;
  }
  std::thread([self = shared_from_this(), id = std::move(id), method = std::move(method), params = std::move(params),
               calling]() mutable {
    auto result = self->handler_->answer_request(method, params, calling.get());
    std::string text;
    if (result) {
      text = message_text("result", std::move(id), std::move(*result));
    } else {
      text = message_text("error", std::move(id),
                          JsonDocument::object({{"code", JsonDocument(static_cast<long long>(result.error().code))},
                                                {"message", JsonDocument(result.error().message)}}));
    }
    (void)self->send(std::move(text), std::nullopt);  // a closed session cannot take the answer any more
    std::lock_guard lock(self->mutex_);
    --self->answering_;
  }).detach();
}

}  // namespace vantro::mcp::detail
