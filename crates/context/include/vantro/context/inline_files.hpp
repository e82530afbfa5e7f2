#pragma once
// Stored content shown as text inside the messages: files attached to tool results, loaded skill
// bodies and files the user named. Each becomes its text, an image, or a fixed bracketed placeholder
// that says why it is missing. Text blocks are guarded against lines that would close them early.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/transcript/content_part.hpp"
#include "vantro/context/limits.hpp"
#include "vantro/context/sources.hpp"
#include "vantro/transcript/error.hpp"
#include "vantro/transcript/message_part.hpp"
#include "vantro/store/entry.hpp"

namespace vantro::context {

class FilePrefetch;

// "&" first, then '"', "<" and ">" as entities; the apostrophe stays.
std::string escape_attribute(std::string_view text);

// Text MIME types: text/*, a fixed list of XML, SQL, JSON, YAML, TOML and script types, and *+json, *+xml.
// Expects a normalised lower-case type.
bool is_text_mime(std::string_view mime);

// CR LF becomes LF, and every "<" of a line whose lower-case form holds `closing_tag` becomes "&lt;".
// A final line feed is kept when the text had one.
std::string escape_closing_lines(std::string_view text, std::string_view closing_tag);

// The parts of the user message that follows one round's tool message: for every file of every result,
// a "<tool_file ...>" header, its body (text within the round's budget, an image, or a placeholder)
// and "</tool_file>". Never fails: problems become placeholders, failed opens are also logged. Text
// files the prefetch has read are taken from it.
std::vector<transcript::ContentPart> inline_tool_files(std::span<const transcript::ToolResultPart> results,
                                                       const ContextSources& io,
                                                       const FilePrefetch* prefetch = nullptr);

// The skill-load block of a skill_load entry: its body object read whole, ${SKILL_DIR} and
// ${SESSION_ID} filled in, closing lines escaped. Fails with corrupt history for data that is not a
// skill_load part, a body object the entry does not retain or a body that is not UTF-8; with the
// object error when the body cannot be opened; with invalid state when it cannot be read.
[[nodiscard]] std::expected<transcript::ContentPart, transcript::CoreError> prepare_skill_body(
    const store::StoredEntry& entry, const codec::JsonDocument& data, const ContextSources& io);

// The parts for a file the user named: "<file path=\"...\" />" and, for an image extension (png, jpg,
// jpeg, gif, webp, any case), the image read from disk or a placeholder. Only a part that is not a
// file part fails (invalid state).
[[nodiscard]] std::expected<std::vector<transcript::ContentPart>, transcript::CoreError> project_user_file(
    const transcript::MessagePart& part);

}  // namespace vantro::context
