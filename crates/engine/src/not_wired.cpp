// Every default answers the not-wired error under its own operation name, whatever it was given.
#include "vantro/engine/not_wired.hpp"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace vantro::engine {

#define VANTRO_ENGINE_NOT_WIRED_BODY(ctx, slot, name, Service, Reply_, params, args, form) \
  Reply<Reply_> NotWired::name VANTRO_ENGINE_SERVICE_PARAMS(form, params) {                \
    return std::unexpected(transcript::ApiError::not_wired(#name));                        \
  }
VANTRO_ENGINE_OPERATIONS(VANTRO_ENGINE_NOT_WIRED_BODY, ~)
#undef VANTRO_ENGINE_NOT_WIRED_BODY

}  // namespace vantro::engine
