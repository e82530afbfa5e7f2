#pragma once
// What the configuration service's operations share: the hold on a change in progress, the patches of a
// section update and the provider list of the views.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vantro/config/config_commit.hpp"
#include "vantro/engine/config_service.hpp"

namespace vantro::engine {

// Both locks of one change: this process's and the configuration folder's.
class ConfigService::Change {
 public:
  Change(std::unique_lock<std::mutex> serial, config::ConfigFolderLock folder);
  Change(Change&&) noexcept;
  ~Change();
  const config::ConfigFolderLock& folder() const { return folder_; }

 private:
  std::unique_lock<std::mutex> serial_;
  config::ConfigFolderLock folder_;
};

// File name in the configuration folder -> its key changes.
using ConfigChangeSet = std::map<std::string, config::ConfigChanges>;

// The patches of a section update: each present section written whole, or removed when it equals its
// default; auto_detect_env into models.yaml, removed when true.
ConfigChangeSet config_update_changes(const config::ConfigFile& document, const api::ConfigUpdateReq& request);

// The enabled providers of a configuration as the views list them, ascending id.
std::vector<api::ProviderConfig> provider_view_entries(const config::AppConfig& config,
                                                       const std::set<std::string>& user_defined, bool auto_detect_env);

}  // namespace vantro::engine
