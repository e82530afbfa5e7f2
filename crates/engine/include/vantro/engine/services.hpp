#pragma once
// The fourteen service interfaces of the engine, expanded from the operation table: each carries the
// operations the table gives it, with the engine operation's name and parameters (a workspace selector for
// workspace_get). The checkpoint and revision interfaces are the checkpoint component's own; the table's
// entries for them must match those declarations, or the not-wired default stops compiling.

#include "vantro/checkpoint/api.hpp"
#include "vantro/engine/operations.hpp"

namespace vantro::engine {

#define VANTRO_ENGINE_PURE_OPERATION(want, slot, name, Service, Reply_, params, args, form) \
  VANTRO_ENGINE_WHEN_SERVICE(want, Service,                                                 \
                             [[nodiscard]] virtual Reply<Reply_> name VANTRO_ENGINE_SERVICE_PARAMS(form, params) = 0;)

#define VANTRO_ENGINE_DECLARE_SERVICE(Service)                      \
  class Service##Api {                                              \
   public:                                                          \
    virtual ~Service##Api() = default;                              \
    VANTRO_ENGINE_OPERATIONS(VANTRO_ENGINE_PURE_OPERATION, Service) \
  };

VANTRO_ENGINE_DECLARE_SERVICE(Auxiliary)
VANTRO_ENGINE_DECLARE_SERVICE(Memory)
VANTRO_ENGINE_DECLARE_SERVICE(Session)
VANTRO_ENGINE_DECLARE_SERVICE(Workspace)
VANTRO_ENGINE_DECLARE_SERVICE(Turn)
VANTRO_ENGINE_DECLARE_SERVICE(Object)
VANTRO_ENGINE_DECLARE_SERVICE(Config)
VANTRO_ENGINE_DECLARE_SERVICE(Credential)
VANTRO_ENGINE_DECLARE_SERVICE(Resource)
VANTRO_ENGINE_DECLARE_SERVICE(Extension)
VANTRO_ENGINE_DECLARE_SERVICE(Task)
VANTRO_ENGINE_DECLARE_SERVICE(ToolCatalog)

#undef VANTRO_ENGINE_DECLARE_SERVICE
#undef VANTRO_ENGINE_PURE_OPERATION

using CheckpointApi = checkpoint::api::CheckpointApi;
using RevisionApi = checkpoint::api::RevisionApi;

}  // namespace vantro::engine
