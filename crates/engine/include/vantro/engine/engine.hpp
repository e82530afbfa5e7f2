#pragma once
// The engine interface and the local engine. `EngineApi` has the table's 92 operations in slot order;
// `Engine` answers each by calling the operation of the same name on the service that owns it and handing
// the result back unchanged (no mapping, no logging, no lock). Two operations do a little more:
// workspace_get passes its id as a workspace selector, and a successful session_delete drops the session's
// live events from the hub.
//
// An engine is filled once (Engine::not_wired, then the bootstrap replaces handles) and then only shared;
// replacing one handle changes nothing else.

#include <memory>

#include "vantro/engine/hub.hpp"
#include "vantro/engine/services.hpp"

namespace vantro::engine {

#define VANTRO_ENGINE_API_OPERATION(ctx, slot, name, Service, Reply_, params, args, form) \
  [[nodiscard]] virtual Reply<Reply_> name params = 0;

class EngineApi {
 public:
  virtual ~EngineApi() = default;
  VANTRO_ENGINE_OPERATIONS(VANTRO_ENGINE_API_OPERATION, ~)
  // The hub whose notices and events belong to this engine.
  virtual std::shared_ptr<Hub> hub() const = 0;
};

#undef VANTRO_ENGINE_API_OPERATION

#define VANTRO_ENGINE_HANDLE_FIELD(ctx, Service, field) std::shared_ptr<Service##Api> field;
#define VANTRO_ENGINE_FORWARDER(ctx, slot, name, Service, Reply_, params, args, form) \
  [[nodiscard]] Reply<Reply_> name params override;

class Engine final : public EngineApi {
 public:
  // Fourteen handles, each its own not-wired default, and a fresh hub.
  static Engine not_wired();

  VANTRO_ENGINE_SERVICES(VANTRO_ENGINE_HANDLE_FIELD, ~)
  std::shared_ptr<Hub> hub_handle;

  VANTRO_ENGINE_OPERATIONS(VANTRO_ENGINE_FORWARDER, ~)
  std::shared_ptr<Hub> hub() const override { return hub_handle; }
};

#undef VANTRO_ENGINE_FORWARDER
#undef VANTRO_ENGINE_HANDLE_FIELD

}  // namespace vantro::engine
