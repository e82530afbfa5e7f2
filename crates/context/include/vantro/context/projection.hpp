#pragma once
// The projection of a session's stored transcript into the messages of a model request.
//
// Turns covered by a compaction summary are replaced by the summary; the latest state of every skill
// (its load block or its unload note) is gathered at the front; the entries of one model round
// (reasoning, text, tool calls) become one model message, followed by one message of that round's tool
// results and then by the files those results carry. Reasoning and provider-specific `raw` members are
// dropped from rounds another model wrote. A turn whose stored end (failed, cancelled, interrupted) came
// before any round of it is left out: the model never answered it, and a retry sends it as a turn of its own.
//
// Every tool result sent has its call in the message before it: results whose round or call is not
// among the projected entries are dropped (and logged), and a call without a result gets a "not run"
// error result. Tool results travel as a user-side message holding only tool_result parts.
//
// Fails with CoreError on history that cannot be read (corrupt history) and with the loaders' errors;
// never returns a partial list.

#include <expected>
#include <span>
#include <vector>

#include "vantro/transcript/chat_message.hpp"
#include "vantro/context/sources.hpp"
#include "vantro/transcript/error.hpp"
#include "vantro/store/entry.hpp"

namespace vantro::context {

// `entries` in stored order; `model` is the model that will receive the request.
[[nodiscard]] std::expected<std::vector<transcript::ChatMessage>, transcript::CoreError> project_context(
    std::span<const store::StoredEntry> entries, const transcript::Source& model, const ContextSources& io);

// Removes reasoning parts and clears the `raw` members of text parts and tool calls of a model message
// that `model` did not write. Other messages stay as they are.
void strip_foreign_model_parts(transcript::ChatMessage& message, const transcript::Source& model);

// The text of the result given to a call that has none and never started.
std::string not_run_text(std::string_view tool_name);
// The same for a call whose start was stored: the program ended while it ran.
std::string interrupted_text(std::string_view tool_name);

}  // namespace vantro::context
