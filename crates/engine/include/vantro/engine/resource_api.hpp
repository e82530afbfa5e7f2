#pragma once
// The managed-resource operations of the engine interface, answered by the resource service that also
// serves the db and connections tools.

#include <memory>
#include <vector>

#include "vantro/engine/services.hpp"

namespace vantro::engine {

class ResourceService;

class LocalResourceApi final : public ResourceApi {
 public:
  explicit LocalResourceApi(std::shared_ptr<const ResourceService> service);

  [[nodiscard]] Reply<std::vector<api::ManagedResource>> managed_resource_list(
      const api::ManagedResourceListReq& req) override;
  [[nodiscard]] Reply<api::ManagedResource> managed_resource_upsert(const api::ManagedResourceUpsertReq& req) override;
  [[nodiscard]] Reply<void> managed_resource_delete(const api::ManagedResourceDeleteReq& req) override;

 private:
  std::shared_ptr<const ResourceService> service_;
};

}  // namespace vantro::engine
