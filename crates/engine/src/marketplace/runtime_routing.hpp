#pragma once
// Managed runtimes and runtime groups in the extension operations: switching and removing them under the
// install lock, and their entries in the catalogue.

#include <string_view>

#include "marketplace/extension_context.hpp"
#include "vantro/engine/api/extension_records.hpp"

namespace vantro::engine::extensions {

// Enables (installs when needed) or disables a runtime or a group; the caller holds the install lock.
Reply<void> switch_managed(const ExtensionContext& ctx, api::ExtensionKind kind, std::string_view id, bool enabled);
// Deletes a runtime's files, or switches a group off and deletes the files no enabled group still needs.
Reply<void> remove_managed(const ExtensionContext& ctx, api::ExtensionKind kind, std::string_view id);

// Groups, then runtimes, appended to the catalogue; a database that cannot be read becomes a problem text.
void add_managed_entries(const ExtensionContext& ctx, api::ExtensionCatalog& catalog);

Reply<api::SoftwareCatalog> managed_software(const ExtensionContext& ctx);

}  // namespace vantro::engine::extensions
