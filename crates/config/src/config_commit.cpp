#include "vantro/config/config_commit.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "config_files.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/config/loading.hpp"
#include "yaml_blocks.hpp"

namespace vantro::config {
namespace {

namespace fs = std::filesystem;

// Lists the files of a committed change; present only between the commit and its last rename.
constexpr std::string_view kJournal = ".config-commit";
constexpr std::string_view kPendingSuffix = ".commit";

fs::path pending_of(const fs::path& folder, std::string_view name) {
  return folder / (std::string(1, '.').append(name).append(kPendingSuffix));
}

std::expected<void, ConfigError> io_error(const common::FileError& error) {
  return std::unexpected(ConfigError::io(error.path, error.code));
}

std::expected<void, ConfigError> sync(const fs::path& folder) {
  if (auto synced = common::sync_directory(folder); !synced) return io_error(synced.error());
  return {};
}

std::expected<void, ConfigError> rename_into_place(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::rename(pending_of(folder, name), folder / name, ec);
  if (ec) return std::unexpected(ConfigError::io(folder / name, ec));
  return {};
}

std::vector<std::string> journal_names(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Only plain names of this folder: the journal lies in a folder the user owns.
    std::string name = text.substr(start, end - start);
    if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") names.push_back(name);
    start = end + 1;
  }
  return names;
}

// The line editor keeps hand-written text; where that text was in a form it cannot edit (flow style,
// quoted keys, an end marker) the result may not read back, and is then never put in place.
std::expected<void, ConfigError> reads_back(const fs::path& path, const std::string& name, const std::string& text) {
  std::optional<std::string> failure;
  if (name == "config.yaml") {
    if (auto read = read_config_file(text); !read) failure = read.error();
  } else if (name == "models.yaml") {
    if (auto read = read_models_file(text); !read) failure = read.error();
  }
  if (failure) return std::unexpected(ConfigError::parse(path, "改写后的文件读不回来：" + *failure));
  return {};
}

common::AtomicWriteOptions keep_mode_of(const fs::path& path) {
  struct stat st {};
  common::AtomicWriteOptions options;
  if (::stat(path.c_str(), &st) == 0) options.mode = st.st_mode & 07777;
  return options;
}

}  // namespace

std::expected<ConfigFolderLock, ConfigError> ConfigFolderLock::take(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ConfigError::io(folder, ec));
  auto fd = detail::lock_folder(folder);
  if (!fd) return std::unexpected(ConfigError::io(folder, fd.error()));
  ConfigFolderLock lock(folder, std::move(*fd));
  if (auto finished = finish_config_writes(lock); !finished) return std::unexpected(std::move(finished.error()));
  return lock;
}

std::expected<void, ConfigError> finish_config_writes(const ConfigFolderLock& lock) {
  const fs::path& folder = lock.folder();
  const fs::path journal = folder / kJournal;
  auto text = common::read_file_if_exists(journal);
  if (!text) return io_error(text.error());
  if (*text) {
    for (const auto& name : journal_names(**text)) {
      std::error_code ec;
      if (!fs::exists(pending_of(folder, name), ec)) continue;  // already in place
      if (auto moved = rename_into_place(folder, name); !moved) return moved;
    }
    if (auto synced = sync(folder); !synced) return synced;
    std::error_code ec;
    fs::remove(journal, ec);
    if (ec) return std::unexpected(ConfigError::io(journal, ec));
    return sync(folder);
  }
  // Prepared but never committed: the old texts stand.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 1 + kPendingSuffix.size() && name.starts_with('.') && name.ends_with(kPendingSuffix)) {
      std::error_code removed;
      fs::remove(it->path(), removed);
    }
  }
  return {};
}

std::expected<void, ConfigError> write_config_files(const ConfigFolderLock& lock,
                                                    const std::map<std::string, ConfigChanges>& files,
                                                    const std::function<void()>& between_renames) {
  const fs::path& folder = lock.folder();
  std::vector<std::string> names;
  auto prepare = [&]() -> std::expected<void, ConfigError> {
    for (const auto& [name, changes] : files) {
      if (changes.empty()) continue;
      auto apply = detail::prepare_changes(changes);
      if (!apply) return std::unexpected(std::move(apply.error()));
      auto current = detail::read_text_file(folder / name);
      if (!current) return std::unexpected(std::move(current.error()));
      const std::string text = (*apply)(*current);
      if (auto readable = reads_back(folder / name, name, text); !readable) return readable;
      auto written = common::write_file_atomic(pending_of(folder, name), text, keep_mode_of(folder / name));
      if (!written) return io_error(written.error());
      names.push_back(name);
    }
    return {};
  };
  if (auto prepared = prepare(); !prepared) {
    for (const auto& name : names) {
      std::error_code ec;
      fs::remove(pending_of(folder, name), ec);
    }
    return prepared;
  }
  if (names.empty()) return {};
  if (names.size() == 1) {
    if (auto moved = rename_into_place(folder, names.front()); !moved) return moved;
    return sync(folder);
  }

  std::string journal;
  for (const auto& name : names) journal += name + "\n";
  if (auto written = common::write_file_atomic(folder / kJournal, journal); !written) return io_error(written.error());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto moved = rename_into_place(folder, names[i]); !moved) return moved;
    if (i + 1 < names.size() && between_renames) between_renames();
  }
  if (auto synced = sync(folder); !synced) return synced;
  std::error_code ec;
  fs::remove(folder / kJournal, ec);
  return sync(folder);
}

}  // namespace vantro::config
