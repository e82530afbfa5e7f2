#pragma once
// The engine records of the marketplace's findings: install plans and descriptors of installed bundles.

#include "vantro/engine/api/extension_records.hpp"
#include "vantro/marketplace/inspection.hpp"
#include "vantro/marketplace/installed.hpp"

namespace vantro::engine::extensions {

std::vector<api::ExtensionCapability> capabilities_of(const marketplace::BundleInspection& inspection);
api::ExtensionInstallPlan plan_of(const marketplace::BundleInspection& inspection);
// Kind skill or plugin, origin from the source record; no authentication, status, runtime or platform.
api::ExtensionDescriptor descriptor_of(const marketplace::InstalledBundle& bundle);

}  // namespace vantro::engine::extensions
