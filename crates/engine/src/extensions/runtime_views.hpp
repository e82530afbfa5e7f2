#pragma once
// What the extension operations show of managed runtimes and runtime groups: their descriptors and the
// recommended-software view, both built from the stored rows and the built-in tables.

#include <expected>
#include <span>

#include "vantro/engine/api/extension_records.hpp"
#include "vantro/marketplace/runtimes/platform.hpp"
#include "vantro/store/extension.hpp"
#include "vantro/transcript/api_error.hpp"

namespace vantro::state {
class StateDb;
}

namespace vantro::engine::extensions {

api::ExtensionPlatformStatus platform_record(const marketplace::runtimes::PlatformStatus& status);
api::InstallStatus install_status_record(store::InstallStatus status);

// A runtime row as shown: enabled only while also ready; the installed version, else the available one.
api::ExtensionDescriptor runtime_descriptor(const store::ExtensionRow& row);
// A group row with one dependency per member that has a runtime row; the platform merged over the required
// members.
api::ExtensionDescriptor group_descriptor(const store::ExtensionGroupRow& group,
                                          std::span<const store::ExtensionRow> runtimes);

// The four recommendations with their state taken from the rows; a failed database read is the internal
// error.
[[nodiscard]] std::expected<api::SoftwareCatalog, transcript::ApiError> software_catalog(const state::StateDb& db);

}  // namespace vantro::engine::extensions
