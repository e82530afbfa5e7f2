#pragma once
// Requests and replies of the workspace and file operations of the engine interface; the Git records are
// in workspace_git_records.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/common/ids_json.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/config/checks.hpp"

namespace vantro::config {
constexpr auto describe(codec::tag_t<WorkspaceKind>) {
  return codec::unit_enum<WorkspaceKind>("WorkspaceKind", "coding", "chat", "custom");
}
}  // namespace vantro::config

namespace vantro::engine::api {

// Which workspace: by id, or by its root folder.
namespace workspace_selector {
struct Id {
  common::WorkspaceId workspace_id{};
  bool operator==(const Id&) const = default;
};
struct Path {
  std::string root{};
  bool operator==(const Path&) const = default;
};
constexpr auto describe(codec::tag_t<Id>) {
  return codec::record<Id>("Id", codec::required("workspace_id", &Id::workspace_id));
}
constexpr auto describe(codec::tag_t<Path>) {
  return codec::record<Path>("Path", codec::required("root", &Path::root));
}
// The selector is a plain std::variant: its form is found through its members' namespace.
constexpr auto describe(codec::tag_t<std::variant<Id, Path>>) {
  return codec::internally_tagged<std::variant<Id, Path>>("WorkspaceSelector", "by", codec::variant<Id>("id"),
                                                          codec::variant<Path>("path"));
}
}  // namespace workspace_selector
using WorkspaceSelector = std::variant<workspace_selector::Id, workspace_selector::Path>;

enum class WorkspaceFileKind { file, directory };
constexpr auto describe(codec::tag_t<WorkspaceFileKind>) {
  return codec::unit_enum<WorkspaceFileKind>("WorkspaceFileKind", "file", "directory");
}
// How a file differs in Git: in the working tree, in the index or in a commit.
enum class GitChangeKind { added, modified, deleted, renamed, untracked, conflicted };
constexpr auto describe(codec::tag_t<GitChangeKind>) {
  return codec::unit_enum<GitChangeKind>("GitChangeKind", "added", "modified", "deleted", "renamed", "untracked",
                                         "conflicted");
}

struct WorkspaceSummary {
  common::WorkspaceId workspace_id{};
  std::string root{};
  std::string name{};
  bool exists = false;
  bool pinned = false;
  std::int32_t sort_order = 0;
  std::optional<codec::Timestamp> last_opened_at{};
  bool hidden = false;
  std::uint32_t session_count = 0;
  std::optional<std::vector<std::string>> tools{};
  config::WorkspaceKind kind = config::WorkspaceKind::Coding;
  bool managed = false;
};
constexpr auto describe(codec::tag_t<WorkspaceSummary>) {
  using namespace codec;
  using R = WorkspaceSummary;
  return record<R>("WorkspaceSummary", required("workspace_id", &R::workspace_id), required("root", &R::root),
                   required("name", &R::name), required("exists", &R::exists), required("pinned", &R::pinned),
                   required("sort_order", &R::sort_order), omissible("last_opened_at", &R::last_opened_at),
                   omissible("hidden", &R::hidden), required("session_count", &R::session_count),
                   omissible("tools", &R::tools), required("kind", &R::kind), omissible("managed", &R::managed));
}

struct WorkspaceFileListReq {
  WorkspaceSelector workspace{};
  std::string path{};
};
constexpr auto describe(codec::tag_t<WorkspaceFileListReq>) {
  using namespace codec;
  using R = WorkspaceFileListReq;
  return record<R>("WorkspaceFileListReq", required("workspace", &R::workspace), defaulted("path", &R::path));
}
struct WorkspaceFileEntry {
  std::string name{};
  std::string path{};
  WorkspaceFileKind kind = WorkspaceFileKind::file;
  std::uint64_t bytes = 0;
  std::optional<GitChangeKind> git{};
  bool operator==(const WorkspaceFileEntry&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceFileEntry>) {
  using namespace codec;
  using R = WorkspaceFileEntry;
  return record<R>("WorkspaceFileEntry", required("name", &R::name), required("path", &R::path),
                   required("kind", &R::kind), required("bytes", &R::bytes), omissible("git", &R::git));
}
struct WorkspaceFileSearchReq {
  WorkspaceSelector workspace{};
  std::string query{};
  std::optional<std::uint32_t> limit{};
};
constexpr auto describe(codec::tag_t<WorkspaceFileSearchReq>) {
  using namespace codec;
  using R = WorkspaceFileSearchReq;
  return record<R>("WorkspaceFileSearchReq", required("workspace", &R::workspace), defaulted("query", &R::query),
                   omissible("limit", &R::limit));
}
struct WorkspaceFileReadReq {
  WorkspaceSelector workspace{};
  std::string path{};
};
constexpr auto describe(codec::tag_t<WorkspaceFileReadReq>) {
  using namespace codec;
  using R = WorkspaceFileReadReq;
  return record<R>("WorkspaceFileReadReq", required("workspace", &R::workspace), required("path", &R::path));
}
struct WorkspaceFileText {
  std::string path{};
  std::string content{};
  std::uint64_t bytes = 0;
  std::optional<codec::Timestamp> modified_at{};
};
constexpr auto describe(codec::tag_t<WorkspaceFileText>) {
  using namespace codec;
  using R = WorkspaceFileText;
  return record<R>("WorkspaceFileText", required("path", &R::path), required("content", &R::content),
                   required("bytes", &R::bytes), omissible("modified_at", &R::modified_at));
}
struct WorkspaceFileBase64 {
  std::string path{};
  std::string data{};
  std::uint64_t bytes = 0;
  std::optional<codec::Timestamp> modified_at{};
  std::optional<std::string> mime{};
};
constexpr auto describe(codec::tag_t<WorkspaceFileBase64>) {
  using namespace codec;
  using R = WorkspaceFileBase64;
  return record<R>("WorkspaceFileBase64", required("path", &R::path), required("data", &R::data),
                   required("bytes", &R::bytes), omissible("mime", &R::mime),
                   omissible("modified_at", &R::modified_at));
}
struct WorkspaceFileWriteReq {
  WorkspaceSelector workspace{};
  std::string path{};
  std::string content{};
  std::optional<codec::Timestamp> expected_modified_at{};
};
constexpr auto describe(codec::tag_t<WorkspaceFileWriteReq>) {
  using namespace codec;
  using R = WorkspaceFileWriteReq;
  return record<R>("WorkspaceFileWriteReq", required("workspace", &R::workspace), required("path", &R::path),
                   required("content", &R::content), omissible("expected_modified_at", &R::expected_modified_at));
}
struct WorkspaceFileCreateReq {
  WorkspaceSelector workspace{};
  std::string path{};
  WorkspaceFileKind kind = WorkspaceFileKind::file;
  bool operator==(const WorkspaceFileCreateReq&) const = default;
};
constexpr auto describe(codec::tag_t<WorkspaceFileCreateReq>) {
  using namespace codec;
  using R = WorkspaceFileCreateReq;
  return record<R>("WorkspaceFileCreateReq", required("workspace", &R::workspace), required("path", &R::path),
                   required("kind", &R::kind));
}
struct WorkspaceFileRenameReq {
  WorkspaceSelector workspace{};
  std::string path{};
  std::string new_path{};
};
constexpr auto describe(codec::tag_t<WorkspaceFileRenameReq>) {
  using namespace codec;
  using R = WorkspaceFileRenameReq;
  return record<R>("WorkspaceFileRenameReq", required("workspace", &R::workspace), required("path", &R::path),
                   required("new_path", &R::new_path));
}
struct WorkspaceFileDeleteReq {
  WorkspaceSelector workspace{};
  std::string path{};
};
constexpr auto describe(codec::tag_t<WorkspaceFileDeleteReq>) {
  using namespace codec;
  using R = WorkspaceFileDeleteReq;
  return record<R>("WorkspaceFileDeleteReq", required("workspace", &R::workspace), required("path", &R::path));
}

// The tools of a workspace: all of them, or only the listed ones.
namespace workspace_tools_update {
struct All {};
struct Only {
  std::vector<std::string> tools{};
};
constexpr auto describe(codec::tag_t<Only>) {
  return codec::record<Only>("Only", codec::required("tools", &Only::tools));
}
constexpr auto describe(codec::tag_t<std::variant<All, Only>>) {
  return codec::internally_tagged<std::variant<All, Only>>("WorkspaceToolsUpdate", "mode", codec::unit<All>("all"),
                                                           codec::variant<Only>("only"));
}
}  // namespace workspace_tools_update
using WorkspaceToolsUpdate = std::variant<workspace_tools_update::All, workspace_tools_update::Only>;

struct WorkspaceUpdateReq {
  common::WorkspaceId workspace_id{};
  std::optional<std::string> name{};
  std::optional<bool> pinned{};
  std::optional<std::int32_t> sort_order{};
  std::optional<bool> hidden{};
  std::optional<WorkspaceToolsUpdate> tools{};
};
constexpr auto describe(codec::tag_t<WorkspaceUpdateReq>) {
  using namespace codec;
  using R = WorkspaceUpdateReq;
  return record<R>("WorkspaceUpdateReq", required("workspace_id", &R::workspace_id), omissible("name", &R::name),
                   omissible("pinned", &R::pinned), omissible("sort_order", &R::sort_order),
                   omissible("hidden", &R::hidden), omissible("tools", &R::tools));
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceSelector);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceSummary);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceFileListReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceFileEntry);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceFileSearchReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceFileReadReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceFileText);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceFileBase64);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceFileWriteReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceFileCreateReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceFileRenameReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceFileDeleteReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::WorkspaceUpdateReq);
