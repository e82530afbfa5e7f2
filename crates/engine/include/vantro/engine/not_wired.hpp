#pragma once
// The default of every service interface: each operation answers the not-wired error naming itself
// (code "engine_not_wired", details and message argument "op"), touches nothing else and logs nothing.
// Stateless; one object may serve any number of handles and threads. A test double may derive from it
// and override the few operations it plays.

#include "vantro/engine/services.hpp"

namespace vantro::engine {

#define VANTRO_ENGINE_SERVICE_BASE(ctx, Service, field) , public Service##Api
#define VANTRO_ENGINE_NOT_WIRED_OPERATION(ctx, slot, name, Service, Reply_, params, args, form) \
  [[nodiscard]] Reply<Reply_> name VANTRO_ENGINE_SERVICE_PARAMS(form, params) override;

struct NotWiredBase {};

class NotWired : public NotWiredBase VANTRO_ENGINE_SERVICES(VANTRO_ENGINE_SERVICE_BASE, ~) {
 public:
  VANTRO_ENGINE_OPERATIONS(VANTRO_ENGINE_NOT_WIRED_OPERATION, ~)
};

#undef VANTRO_ENGINE_NOT_WIRED_OPERATION
#undef VANTRO_ENGINE_SERVICE_BASE

}  // namespace vantro::engine
