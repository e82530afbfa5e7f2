#pragma once
// An operation's result as its reply: an engine error becomes the envelope.
#include <expected>
#include <utility>

#include "vantro/engine/error.hpp"
#include "vantro/engine/operations.hpp"

namespace vantro::engine {

template <class T>
Reply<T> reply_of(std::expected<T, EngineError> result) {
  if (!result) return std::unexpected(api_error_from(std::move(result.error())));
  return std::move(*result);
}

}  // namespace vantro::engine
