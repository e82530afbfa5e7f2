// A small MCP server over stdio for the tests and the benchmark: paged tool listing, and tools that
// echo, die (or answer, then end), hang (or hold after a progress note), ask the client for input, report progress or
// show an environment variable. Usage: vantro_mcp_fake_server [--no-init] [--fail-page2] [--no-list] [--stop-reading]
// [--deep-tool]
//        [--endless-list=tools|bytes|empty]

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"

namespace {

using vantro::codec::JsonDocument;

// One message a line, in one write: the benchmark's round trip holds no more than a real server's.
void send_text(std::string text) {
  text.push_back('\n');
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void send(const JsonDocument& message) { send_text(vantro::codec::to_json(message)); }

// The reply's text up to its result: `{"jsonrpc":"2.0","id":<id>,"result":`.
std::string reply_head(const JsonDocument& id, std::size_t room) {
  std::string text;
  text.reserve(room + 64);
  text += R"({"jsonrpc":"2.0","id":)";
  if (id.is_unsigned()) {
    text += std::to_string(id.as_unsigned());
  } else {
    text += vantro::codec::to_json(id);
  }
  text += R"(,"result":)";
  return text;
}

void result(const JsonDocument& id, const JsonDocument& value) {
  std::string text = reply_head(id, 0);
  vantro::codec::JsonWriter(text).document(value);
  text.push_back('}');
  send_text(std::move(text));
}

JsonDocument text_result(std::string text) {
  JsonDocument block = JsonDocument::object();
  block.insert_or_assign("type", "text");
  block.insert_or_assign("text", JsonDocument(text));
  JsonDocument content = JsonDocument::array();
  content.push_back(std::move(block));
  JsonDocument out = JsonDocument::object();
  out.insert_or_assign("content", std::move(content));
  return out;
}

// The reply of a tool that answers one text block, as text_result gives it, written without building its tree.
void text_reply(const JsonDocument& id, std::string_view text) {
  std::string line = reply_head(id, text.size() + 48);
  line += R"({"content":[{"type":"text","text":)";
  vantro::codec::JsonWriter::append_quoted(line, text);
  line += "}]}}";
  send_text(std::move(line));
}

JsonDocument tool(std::string_view name) {
  return JsonDocument::object({{"name", JsonDocument(name)},
                               {"description", "fake tool"},
                               {"inputSchema", JsonDocument::object({{"type", "object"}})}});
}

JsonDocument page(std::initializer_list<std::string_view> names, const char* cursor) {
  JsonDocument tools = JsonDocument::array();
  for (auto name : names) tools.push_back(tool(name));
  JsonDocument out = JsonDocument::object({{"tools", std::move(tools)}});
  if (cursor != nullptr) out.insert_or_assign("nextCursor", cursor);
  return out;
}

std::string text_arg(const JsonDocument& params, std::string_view key) {
  const JsonDocument* args = params.find("arguments");
  const JsonDocument* value = args != nullptr && args->is_object() ? args->find(key) : nullptr;
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

// The next line of standard input (a last one without its line end too), read a block at a time; none at the end.
std::optional<std::string_view> next_line() {
  static std::string input;
  static std::size_t start = 0;
  for (;;) {
    if (const std::size_t end = input.find('\n', start); end != std::string::npos) {
      const std::string_view line(input.data() + start, end - start);
      start = end + 1;
      return line;
    }
    input.erase(0, start);
    start = 0;
    char chunk[8192];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      input.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (input.empty()) return std::nullopt;
    start = input.size();
    return std::string_view(input);
  }
}

// Reads the next message, answering nothing; an empty document at the end of input.
JsonDocument next_message() {
  while (const auto line = next_line()) {
    auto doc = vantro::codec::parse_json(*line);
    if (doc && doc->is_object()) return std::move(*doc);
  }
  return JsonDocument();
}

// Asks 40 questions at once and waits until every one is answered, telling how many were refused.
void flood(const JsonDocument& id) {
  constexpr int kCount = 40;
  JsonDocument schema = JsonDocument::object(
      {{"type", "object"},
       {"properties", JsonDocument::object({{"name", JsonDocument::object({{"type", "string"}})}})}});
  for (int i = 0; i < kCount; ++i) {
    send(JsonDocument::object({{"jsonrpc", "2.0"},
                               {"id", 'f' + std::to_string(i)},
                               {"method", "elicitation/create"},
                               {"params", JsonDocument::object({{"message", "Who?"}, {"requestedSchema", schema}})}}));
  }
  int answered = 0;
  int refused = 0;
  JsonDocument first_error;
  for (JsonDocument reply = next_message(); !reply.is_null(); reply = next_message()) {
    const JsonDocument* reply_id = reply.find("id");
    if (reply_id == nullptr || !reply_id->is_string() || !reply_id->as_string().starts_with("f")) continue;
    ++answered;
    if (const JsonDocument* error = reply.find("error"); error != nullptr) {
      if (refused++ == 0) first_error = *error;
    }
    if (answered == kCount) break;
  }
  text_reply(id, vantro::codec::to_json(
                     JsonDocument::object({{"answered", answered}, {"refused", refused}, {"error", first_error}})));
}

void call(const JsonDocument& id, const JsonDocument& params) {
  const JsonDocument* name_value = params.find("name");
  const std::string name = name_value != nullptr && name_value->is_string() ? std::string(name_value->as_string()) : "";
  if (name == "echo") {
    const JsonDocument* args = params.find("arguments");
    return text_reply(id, args != nullptr ? vantro::codec::to_json(*args) : "none");
  }
  if (name == "env") {
    const char* value = std::getenv(text_arg(params, "name").c_str());
    return text_reply(id, value != nullptr ? value : "(unset)");
  }
  if (name == "bye") {
    text_reply(id, "bye");
    std::exit(0);
  }
  if (name == "die") {
    std::cerr << "dying now\n" << std::flush;
    std::exit(3);
  }
  if (name == "hang") {
    std::cerr << "hanging\n" << std::flush;
    return;
  }
  if (name == "progress") {
    const JsonDocument* meta = params.find("_meta");
    const JsonDocument* token = meta != nullptr && meta->is_object() ? meta->find("progressToken") : nullptr;
    for (int step = 1; token != nullptr && step <= 2; ++step) {
      send(JsonDocument::object(
          {{"jsonrpc", "2.0"},
           {"method", "notifications/progress"},
           {"params", JsonDocument::object({{"progressToken", *token},
                                            {"progress", step},
                                            {"total", 2},
                                            {"message", "step \x1b[1m" + std::to_string(step)}})}}));
    }
    return text_reply(id, "done");
  }
  if (name == "hold") {
    // Tells the caller it is under way (when it gave a token), then never answers.
    const JsonDocument* meta = params.find("_meta");
    const JsonDocument* token = meta != nullptr && meta->is_object() ? meta->find("progressToken") : nullptr;
    if (token != nullptr)
      send(JsonDocument::object(
          {{"jsonrpc", "2.0"},
           {"method", "notifications/progress"},
           {"params", JsonDocument::object({{"progressToken", *token}, {"progress", 0}, {"message", "held"}})}}));
    return;
  }
  if (name == "elicit") {
    JsonDocument schema = JsonDocument::object(
        {{"type", "object"},
         {"properties", JsonDocument::object({{"name", JsonDocument::object({{"type", "string"}})}})},
         {"required", JsonDocument(JsonDocument::Array{"name"})}});
    JsonDocument question = JsonDocument::object({{"message", "Who?"}, {"requestedSchema", schema}});
    // With "tie", the question carries the call's progress token, naming the call it serves.
    const JsonDocument* meta = params.find("_meta");
    const JsonDocument* args = params.find("arguments");
    const JsonDocument* tie = args != nullptr && args->is_object() ? args->find("tie") : nullptr;
    if (tie != nullptr && meta != nullptr) question.insert_or_assign("_meta", *meta);
    send(JsonDocument::object(
        {{"jsonrpc", "2.0"}, {"id", "e1"}, {"method", "elicitation/create"}, {"params", std::move(question)}}));
    for (JsonDocument reply = next_message(); !reply.is_null(); reply = next_message()) {
      const JsonDocument* reply_id = reply.find("id");
      if (reply_id != nullptr && reply_id->is_string() && reply_id->as_string() == "e1") {
        return text_reply(id, vantro::codec::to_json(reply));
      }
    }
    return;
  }
  if (name == "flood") return flood(id);
  // Answers the strict reader refuses or a result of the wrong shape.
  if (name == "bad-byte") {
    std::cout << R"({"jsonrpc":"2.0","id":)" << vantro::codec::to_json(id)
              << R"(,"result":{"content":[{"type":"text","text":"a)" << '\xff' << R"(b"}]}})"
              << "\n"
              << std::flush;
    return;
  }
  if (name == "not-object") return result(id, JsonDocument(5));
  if (name == "no-result") return send(JsonDocument::object({{"jsonrpc", "2.0"}, {"id", id}}));
  if (name == "string-id")
    return send(
        JsonDocument::object({{"jsonrpc", "2.0"}, {"id", vantro::codec::to_json(id)}, {"result", text_result("x")}}));
  if (name == "content-string") return result(id, JsonDocument::object({{"content", "x"}}));
  if (name == "change-tools") {
    send(JsonDocument::object({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}}));
    return text_reply(id, "changed");
  }
  // The same, the notice and the answer in one batch.
  if (name == "change-tools-batched") {
    return send(JsonDocument(JsonDocument::Array{
        JsonDocument::object({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}}),
        JsonDocument::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", text_result("changed")}})}));
  }
  if (name == "progress-flood") {
    const JsonDocument* meta = params.find("_meta");
    const JsonDocument* token = meta != nullptr && meta->is_object() ? meta->find("progressToken") : nullptr;
    for (int step = 1; token != nullptr && step <= 5000; ++step) {
      send(JsonDocument::object(
          {{"jsonrpc", "2.0"},
           {"method", "notifications/progress"},
           {"params", JsonDocument::object({{"progressToken", *token}, {"progress", step}, {"total", 5000}})}}));
    }
    return text_reply(id, "done");
  }
  send(
      JsonDocument::object({{"jsonrpc", "2.0"},
                            {"id", id},
                            {"error", JsonDocument::object({{"code", -32602}, {"message", "unknown tool " + name}})}}));
}

// A listing that never ends: every page names a next one. `tools`: many small tools, `bytes`: one
// tool with a 4 MiB description, `empty`: no tools at all.
JsonDocument endless_page(std::string_view kind, std::string_view cursor) {
  JsonDocument tools = JsonDocument::array();
  const int page_number = cursor.empty() ? 0 : std::stoi(std::string(cursor.substr(1)));
  if (kind == "tools") {
    for (int i = 0; i < 500; ++i) tools.push_back(tool('t' + std::to_string(page_number) + "_" + std::to_string(i)));
  } else if (kind == "bytes") {
    JsonDocument big = tool("big" + std::to_string(page_number));
    big.insert_or_assign("description", std::string(4 * 1024 * 1024, 'd'));
    tools.push_back(std::move(big));
  }
  return JsonDocument::object(
      {{"tools", std::move(tools)}, {"nextCursor", JsonDocument('p' + std::to_string(page_number + 1))}});
}

}  // namespace

int main(int argc, char** argv) {
  bool answer_initialize = true;
  bool fail_page2 = false;
  bool answer_list = true;
  bool stop_reading = false;
  bool deep_tool = false;
  std::string endless;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--no-init") answer_initialize = false;
    if (arg == "--fail-page2") fail_page2 = true;
    if (arg == "--no-list") answer_list = false;
    if (arg == "--stop-reading") stop_reading = true;
    if (arg == "--deep-tool") deep_tool = true;
    if (arg.starts_with("--endless-list=")) endless = arg.substr(15);
  }
  std::ios::sync_with_stdio(false);
  std::cerr << "fake server ready\n" << std::flush;
  const JsonDocument no_params = JsonDocument::object();
  for (JsonDocument message = next_message(); !message.is_null(); message = next_message()) {
    const JsonDocument* method = message.find("method");
    const JsonDocument* id = message.find("id");
    if (method == nullptr || !method->is_string()) continue;
    const std::string_view m = method->as_string();
    const JsonDocument* params_in = message.find("params");
    const JsonDocument& params = params_in != nullptr && params_in->is_object() ? *params_in : no_params;
    if (m == "notifications/cancelled") {
      std::cerr << "cancelled " << vantro::codec::to_json(params) << "\n" << std::flush;
      continue;
    }
    if (id == nullptr) continue;
    if (m == "initialize") {
      if (!answer_initialize) continue;
      result(*id, JsonDocument::object({{"protocolVersion", "2025-11-25"},
                                        {"capabilities", JsonDocument::object({{"tools", JsonDocument::object()}})},
                                        {"serverInfo", JsonDocument::object({{"name", "fake"}, {"version", "1"}})},
                                        {"echoParams", params}}));
      // From here on nothing is read: the client's writes fill the pipe.
      while (stop_reading) std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (m == "tools/list" && !answer_list) {
      std::cerr << "listing nothing\n" << std::flush;
    } else if (m == "tools/list" && deep_tool) {
      // One tool whose schema nests 200 levels, between two that are fine.
      std::string deep = R"({"type":"object","properties":{"a":)";
      for (int level = 0; level < 200; ++level) deep += R"({"type":"array","items":)";
      deep += "{}" + std::string(200, '}') + "}}";
      std::cout << R"({"jsonrpc":"2.0","id":)" << vantro::codec::to_json(*id) << R"(,"result":{"tools":[)"
                << vantro::codec::to_json(tool("echo")) << R"(,{"name":"deep","inputSchema":)" << deep << "},"
                << vantro::codec::to_json(tool("env")) << "]}}\n"
                << std::flush;
    } else if (m == "tools/list") {
      const JsonDocument* cursor = params.find("cursor");
      const std::string at = cursor != nullptr && cursor->is_string() ? std::string(cursor->as_string()) : "";
      if (!endless.empty()) {
        result(*id, endless_page(endless, at));
      } else if (at.empty()) {
        result(*id, page({"echo", "die", "hang"}, "p2"));
      } else if (at == "p2" && fail_page2) {
        send(
            JsonDocument::object({{"jsonrpc", "2.0"},
                                  {"id", *id},
                                  {"error", JsonDocument::object({{"code", -32603}, {"message", "page two broke"}})}}));
      } else if (at == "p2") {
        result(*id, page({"progress", "elicit"}, "p3"));
      } else {
        result(*id, page({"env"}, nullptr));
      }
    } else if (m == "tools/call") {
      call(*id, params);
    } else {
      result(*id, JsonDocument::object());
    }
  }
  return 0;
}
