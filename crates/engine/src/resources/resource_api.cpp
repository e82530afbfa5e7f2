#include "vantro/engine/resource_api.hpp"

#include "vantro/engine/resource_service.hpp"

namespace vantro::engine {

LocalResourceApi::LocalResourceApi(std::shared_ptr<const ResourceService> service) : service_(std::move(service)) {}

Reply<std::vector<api::ManagedResource>> LocalResourceApi::managed_resource_list(
    const api::ManagedResourceListReq& req) {
  return service_->managed_resource_list(req);
}

Reply<api::ManagedResource> LocalResourceApi::managed_resource_upsert(const api::ManagedResourceUpsertReq& req) {
  return service_->managed_resource_upsert(req);
}

Reply<void> LocalResourceApi::managed_resource_delete(const api::ManagedResourceDeleteReq& req) {
  return service_->managed_resource_delete(req);
}

}  // namespace vantro::engine
