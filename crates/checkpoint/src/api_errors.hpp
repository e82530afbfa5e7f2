#pragma once
// The engine's mapping of the failures the timeline and revision services meet into the envelope.

#include <string>

#include "vantro/transcript/api_error.hpp"
#include "vantro/store/error.hpp"

namespace vantro::checkpoint::detail {

// An internal failure: fresh incident id, the cause logged (never shown).
transcript::ApiError internal_from(std::string cause);
// No such session -> not found "session"; not found {kind, id} -> that kind; anything else internal.
transcript::ApiError from_store(const store::StoreError& error);
// "workspace {id}" and the like: not found of kind "resource".
transcript::ApiError resource_not_found(std::string text);
// A router failure (its message is the engine's invalid-argument text).
transcript::ApiError engine_invalid_argument(std::string message);
// Conflict `session_busy`: "会话 {text} 已有正在运行的 turn", detail "session_id".
transcript::ApiError session_busy(std::string text);

}  // namespace vantro::checkpoint::detail
