// The configuration rules of each provider.
#include "resources/resource_rules.hpp"

namespace vantro::engine::resources {

const std::vector<ProviderRules>& providers_of(common::ManagedResourceKind kind) {
  static const std::vector<ProviderRules> databases = {
      {"sqlite", {"path"}, {}, {}, {}},
      {"postgresql", {"host", "database", "user"}, {}, {"port"}, {"tls"}},
      {"mysql", {"host", "database", "user"}, {}, {"port"}, {"tls"}},
      {"redis", {"host"}, {"user"}, {"port", "database"}, {"tls"}},
  };
  static const std::vector<ProviderRules> storage = {
      {"s3", {"bucket", "region", "access_key_id"}, {"endpoint"}, {}, {}},
      {"azure_blob", {"account", "container"}, {"endpoint"}, {}, {}},
      {"gcs", {"project", "bucket"}, {}, {}, {}},
  };
  static const std::vector<ProviderRules> clouds = {
      {"aws", {"account_id", "region", "access_key_id"}, {"role_arn"}, {}, {}},
      {"azure", {"tenant_id", "subscription_id", "client_id"}, {}, {}, {}},
      {"gcp", {"project_id"}, {}, {}, {}},
  };
  switch (kind) {
    case common::ManagedResourceKind::database: return databases;
    case common::ManagedResourceKind::object_storage: return storage;
    case common::ManagedResourceKind::cloud_account: return clouds;
  }
  return databases;
}

const std::vector<std::string_view>& capabilities_of(common::ManagedResourceKind kind) {
  static const std::vector<std::string_view> databases = {"schema", "sample"};
  static const std::vector<std::string_view> storage = {"list", "metadata", "read"};
  static const std::vector<std::string_view> clouds = {"identity", "inventory"};
  switch (kind) {
    case common::ManagedResourceKind::database: return databases;
    case common::ManagedResourceKind::object_storage: return storage;
    case common::ManagedResourceKind::cloud_account: return clouds;
  }
  return databases;
}

std::string_view kind_display(common::ManagedResourceKind kind) {
  switch (kind) {
    case common::ManagedResourceKind::database: return "Database";
    case common::ManagedResourceKind::object_storage: return "ObjectStorage";
    case common::ManagedResourceKind::cloud_account: return "CloudAccount";
  }
  return "Database";
}

std::uint64_t integer_field_max(std::string_view provider, std::string_view key) {
  if (provider == "redis" && key == "database") return 255;
  return 65535;
}

}  // namespace vantro::engine::resources
