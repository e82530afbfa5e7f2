// Marketplace findings as engine records.
#include "extension_records_of.hpp"

namespace vantro::engine::extensions {

namespace {

api::ExtensionCapability capability_of(const marketplace::Capability& c) {
  namespace cap = api::extension_capability;
  using Kind = marketplace::Capability::Kind;
  switch (c.kind) {
    case Kind::skill: return cap::Skill{c.name};
    case Kind::agent: return cap::Agent{c.name};
    case Kind::process: return cap::Process{c.name, c.command, c.args, c.secrets};
    case Kind::network: return cap::Network{c.name, c.url, c.secrets};
    case Kind::tool: return cap::Tool{c.name};
  }
  return cap::Tool{c.name};
}

api::ExtensionKind kind_of(marketplace::BundleKind kind) {
  switch (kind) {
    case marketplace::BundleKind::skill: return api::ExtensionKind::skill;
    case marketplace::BundleKind::plugin: return api::ExtensionKind::plugin;
    case marketplace::BundleKind::mcp: return api::ExtensionKind::mcp;
  }
  return api::ExtensionKind::mcp;
}

}  // namespace

std::vector<api::ExtensionCapability> capabilities_of(const marketplace::BundleInspection& inspection) {
  std::vector<api::ExtensionCapability> out;
  for (const auto& capability : marketplace::bundle_capabilities(inspection)) out.push_back(capability_of(capability));
  return out;
}

api::ExtensionInstallPlan plan_of(const marketplace::BundleInspection& inspection) {
  return {kind_of(inspection.kind), inspection.name, inspection.description, inspection.version,
          capabilities_of(inspection)};
}

api::ExtensionDescriptor descriptor_of(const marketplace::InstalledBundle& bundle) {
  api::ExtensionDescriptor d;
  d.id = bundle.directory;
  d.kind = bundle.is_skill ? api::ExtensionKind::skill : api::ExtensionKind::plugin;
  d.name = bundle.inspection.name;
  d.description = bundle.inspection.description;
  d.version = bundle.inspection.version;
  d.location = bundle.location;
  d.enabled = bundle.enabled;
  if (bundle.source)
    d.origin = api::ExtensionOrigin{bundle.source->repo, bundle.source->ref, bundle.source->path,
                                    bundle.source->local_path, bundle.source->installed_at};
  d.capabilities = capabilities_of(bundle.inspection);
  return d;
}

}  // namespace vantro::engine::extensions
