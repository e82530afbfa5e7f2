#pragma once
// The small rules submit applies to a submission's parts before it stores them.
#include <string>
#include <string_view>

#include "vantro/transcript/message_part.hpp"

namespace vantro::engine::dispatch {

// A part that carries nothing: blank text, name or path; an attachment without object id or name. A
// task update never is.
bool is_blank_part(const transcript::MessagePart& part);

// Letters, digits, "-", "." and "_" of ASCII stay, anything else becomes "_"; then outer dots and outer
// underscores go, and the rest is cut to 180 characters; nothing left gives "attachment".
std::string sanitize_attachment_name(std::string_view name);

// The name with the extension of a known MIME type, unless its last component has one already (a dot
// after its first character).
std::string name_with_extension(std::string_view name, std::string_view mime_type);

// Whether the part is one only the engine makes (task updates, skill loads and invocations).
bool is_runtime_only(const transcript::MessagePart& part);

}  // namespace vantro::engine::dispatch
