// The workspace operations through the started engine on a temporary home: registration and presets,
// summaries, updates, chat workspaces in the managed folder, deletion, and file work confined to
// registered workspaces.

#include <gtest/gtest.h>

#include <fstream>

#include "scoped_home.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/session.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
using config::WorkspaceKind;
using vantro::testing::ScopedEnv;

#define WS_ASSERT_OK(r) ASSERT_TRUE((r).has_value()) << (r).error().code << ": " << (r).error().message.fallback

template <class T>
std::string code_of(const Reply<T>& r) {
  return r ? std::string("ok") : r.error().code;
}

class WorkspaceServiceTest : public ::testing::Test {
 protected:
  WorkspaceServiceTest() {
    // No snapshot threads outlive a test that resolves temporary folders.
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "config.yaml") << "checkpoint:\n  enabled: false\n";
    BootstrapOptions options;
    options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
    options.object_gc = false;
    options.widgets = false;
    auto started = engine_bootstrap(std::move(options));
    if (!started) ADD_FAILURE() << started.error().message();
    else assembly.emplace(std::move(*started));
    fs::create_directories(home / "proj");
  }
  ~WorkspaceServiceTest() override {
    if (assembly) assembly->shutdown();
  }
  EngineApi& engine() { return *assembly->engine; }
  fs::path proj() const { return fs::canonical(home / "proj"); }

  void add_session(const common::WorkspaceId& ws, bool archived_sub_agent = false) {
    auto session = assembly->db->with([&](auto& conn, auto& clock) {
      store::NewSession s{.workspace_id = ws};
      if (archived_sub_agent) s.kind = store::SessionKind::task;
      return store::SessionStore(conn, clock).create(s);
    });
    VANTRO_ASSERT_OK(session);
  }

  vantro::testing::TempDir home;
  ScopedHome scoped{home.path()};
  ScopedEnv key{"VANTRO_MASTER_KEY", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"};
  std::optional<EngineAssembly> assembly;
};

TEST_F(WorkspaceServiceTest, ResolveRegistersOnceAndKeepsTheFirstNameAndPreset) {
  ASSERT_TRUE(assembly);
  EXPECT_EQ(code_of(engine().workspace_resolve("   ", "", WorkspaceKind::Custom)), "workspace_custom_preset_invalid");
  auto blank = engine().workspace_resolve("  ", "", std::nullopt);
  EXPECT_EQ(code_of(blank), "engine_invalid_argument");
  EXPECT_EQ(blank.error().message.fallback, "workspace 路径不能为空");

  auto first = engine().workspace_resolve((home / "proj").string(), "", std::nullopt);
  WS_ASSERT_OK(first);
  EXPECT_EQ(first->root, proj().string());
  EXPECT_EQ(first->name, "proj");
  EXPECT_EQ(first->kind, WorkspaceKind::Coding);
  EXPECT_EQ(first->tools, std::nullopt);
  EXPECT_TRUE(first->exists);
  EXPECT_FALSE(first->managed);
  EXPECT_TRUE(first->last_opened_at);

  fs::create_directory_symlink(home / "proj", home / "proj-link");
  auto again = engine().workspace_resolve((home / "proj-link").string(), "Other", WorkspaceKind::Chat);
  WS_ASSERT_OK(again);
  EXPECT_EQ(again->workspace_id, first->workspace_id);
  EXPECT_EQ(again->name, "proj");
  EXPECT_EQ(again->kind, WorkspaceKind::Coding);
  EXPECT_EQ(code_of(engine().workspace_resolve((home / "proj").string(), "", WorkspaceKind::Custom)),
            "workspace_custom_preset_invalid");

  auto chat = engine().workspace_resolve((home / "missing").string(), "  Notes  ", WorkspaceKind::Chat);
  WS_ASSERT_OK(chat);
  EXPECT_EQ(chat->name, "Notes");
  EXPECT_FALSE(chat->exists);
  EXPECT_EQ(chat->kind, WorkspaceKind::Chat);
  EXPECT_EQ(chat->tools, (std::vector<std::string>{"time", "web_fetch", "web_search"}));
}

TEST_F(WorkspaceServiceTest, UnknownWorkspacesAndBlankNamesHaveTheirCodes) {
  ASSERT_TRUE(assembly);
  const auto unknown = common::WorkspaceId::generate();
  auto got = engine().workspace_get(unknown);
  EXPECT_EQ(code_of(got), "resource_not_found");
  EXPECT_EQ(got.error().details.at("id").as_string(), "workspace " + unknown.to_string());
  EXPECT_EQ(code_of(engine().workspace_update({.workspace_id = unknown})), "workspace_not_found");
  EXPECT_EQ(code_of(engine().workspace_delete(unknown)), "workspace_not_found");
  auto info = engine().workspace_git_info(api::workspace_selector::Path{(home / "proj").string()});
  EXPECT_EQ(code_of(info), "resource_not_found");

  auto ws = engine().workspace_resolve((home / "proj").string(), "", std::nullopt);
  WS_ASSERT_OK(ws);
  // A blank name is the user's mistake: refused as such, and nothing is stored.
  auto blank = engine().workspace_update({.workspace_id = ws->workspace_id, .name = "  ", .pinned = true});
  EXPECT_EQ(code_of(blank), "engine_invalid_argument");
  auto same = engine().workspace_get(ws->workspace_id);
  WS_ASSERT_OK(same);
  EXPECT_EQ(same->name, "proj");
  EXPECT_FALSE(same->pinned);
}

TEST_F(WorkspaceServiceTest, UpdatesSetNamesToolsAndTheListOrder) {
  ASSERT_TRUE(assembly);
  fs::create_directories(home / "b");
  auto a = engine().workspace_resolve((home / "proj").string(), "", std::nullopt);
  auto b = engine().workspace_resolve((home / "b").string(), "", std::nullopt);
  WS_ASSERT_OK(a);
  WS_ASSERT_OK(b);
  using Only = api::workspace_tools_update::Only;
  const std::vector<std::pair<api::WorkspaceToolsUpdate, WorkspaceKind>> tools = {
      {Only{{"web_search", "time", "web_fetch"}}, WorkspaceKind::Chat},
      {Only{{"web_search", "time", "web_fetch", "shell"}}, WorkspaceKind::Custom},
      {Only{{}}, WorkspaceKind::Custom},
      {api::workspace_tools_update::All{}, WorkspaceKind::Coding},
  };
  for (const auto& [update, kind] : tools) {
    auto r = engine().workspace_update({.workspace_id = a->workspace_id, .tools = update});
    WS_ASSERT_OK(r);
    EXPECT_EQ(r->kind, kind);
  }
  auto renamed = engine().workspace_update({.workspace_id = a->workspace_id, .name = "  Project  "});
  WS_ASSERT_OK(renamed);
  EXPECT_EQ(renamed->name, "Project");

  auto pinned = engine().workspace_update({.workspace_id = a->workspace_id, .pinned = true, .sort_order = 9});
  WS_ASSERT_OK(pinned);
  WS_ASSERT_OK(engine().workspace_update({.workspace_id = b->workspace_id, .hidden = true}));
  auto visible = engine().workspace_list(false);
  WS_ASSERT_OK(visible);
  ASSERT_EQ(visible->size(), 1u);
  EXPECT_EQ(visible->front().workspace_id, a->workspace_id);
  auto all = engine().workspace_list(true);
  WS_ASSERT_OK(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->front().workspace_id, a->workspace_id);
  // Resolving shows a hidden workspace again.
  WS_ASSERT_OK(engine().workspace_resolve((home / "b").string(), "", std::nullopt));
  visible = engine().workspace_list(false);
  WS_ASSERT_OK(visible);
  EXPECT_EQ(visible->size(), 2u);
}

TEST_F(WorkspaceServiceTest, ChatWorkspacesLiveInTheManagedFolderAndGoWithTheirRow) {
  ASSERT_TRUE(assembly);
  EXPECT_EQ(code_of(engine().workspace_create_chat("  ")), "workspace_chat_name_required");
  auto first = engine().workspace_create_chat("hello world");
  auto second = engine().workspace_create_chat("hello world");
  WS_ASSERT_OK(first);
  WS_ASSERT_OK(second);
  EXPECT_EQ(fs::path(first->root).filename(), "hello-world");
  EXPECT_EQ(fs::path(second->root).filename(), "hello-world-1");
  EXPECT_EQ(second->name, "hello world");
  EXPECT_TRUE(first->managed);
  EXPECT_EQ(first->kind, WorkspaceKind::Chat);

  // The managed folder itself registered as a workspace is not managed: deleting it keeps every chat.
  auto chats = engine().workspace_resolve((home / "data" / "chats").string(), "", std::nullopt);
  WS_ASSERT_OK(chats);
  EXPECT_FALSE(chats->managed);
  WS_ASSERT_OK(engine().workspace_delete(chats->workspace_id));
  EXPECT_TRUE(fs::is_directory(first->root));

  // A workspace with sessions is not deleted, so that nothing is left pointing at a missing row.
  add_session(first->workspace_id, true);
  auto refused = engine().workspace_delete(first->workspace_id);
  EXPECT_EQ(code_of(refused), "workspace_has_sessions");
  EXPECT_TRUE(fs::is_directory(first->root));
  WS_ASSERT_OK(engine().workspace_get(first->workspace_id));

  WS_ASSERT_OK(engine().workspace_delete(second->workspace_id));
  EXPECT_FALSE(fs::exists(second->root));
  EXPECT_EQ(code_of(engine().workspace_get(second->workspace_id)), "resource_not_found");

  // An unmanaged folder is never removed; a managed one already gone is no obstacle.
  auto proj = engine().workspace_resolve((home / "proj").string(), "", std::nullopt);
  WS_ASSERT_OK(proj);
  WS_ASSERT_OK(engine().workspace_delete(proj->workspace_id));
  EXPECT_TRUE(fs::is_directory(home / "proj"));
  auto third = engine().workspace_create_chat("third");
  WS_ASSERT_OK(third);
  fs::remove_all(third->root);
  WS_ASSERT_OK(engine().workspace_delete(third->workspace_id));
}

// A root registered before its folder exists is kept as spelled; spelled to climb out of the managed
// folder by "..", or to pass through a link there, deleting its workspace must not remove what it
// names by then.
TEST_F(WorkspaceServiceTest, DeletingNeverRemovesAFolderOutsideTheManagedOne) {
  ASSERT_TRUE(assembly);
  const fs::path chats = home / "data" / "chats";
  fs::create_directories(chats);
  std::ofstream(home / "proj" / "keep.txt") << "keep";
  auto climbing = engine().workspace_resolve((chats / "later" / ".." / ".." / ".." / "proj").string(), "", {});
  WS_ASSERT_OK(climbing);
  fs::create_directory_symlink(home / "proj", chats / "link");
  auto linked = engine().workspace_resolve((chats / "link" / "sub").string(), "", {});
  WS_ASSERT_OK(linked);
  WS_ASSERT_OK(engine().workspace_create_chat("later"));
  fs::create_directories(home / "proj" / "sub");
  std::ofstream(home / "proj" / "sub" / "keep.txt") << "keep";

  WS_ASSERT_OK(engine().workspace_delete(climbing->workspace_id));
  WS_ASSERT_OK(engine().workspace_delete(linked->workspace_id));
  EXPECT_TRUE(fs::exists(home / "proj" / "keep.txt"));
  EXPECT_TRUE(fs::exists(home / "proj" / "sub" / "keep.txt"));
}

TEST_F(WorkspaceServiceTest, SessionCountIsLiveRootChats) {
  ASSERT_TRUE(assembly);
  auto ws = engine().workspace_resolve((home / "proj").string(), "", std::nullopt);
  WS_ASSERT_OK(ws);
  add_session(ws->workspace_id);
  add_session(ws->workspace_id, true);
  auto got = engine().workspace_get(ws->workspace_id);
  WS_ASSERT_OK(got);
  EXPECT_EQ(got->session_count, 1u);
}

TEST_F(WorkspaceServiceTest, FileWorkNeedsARegisteredWorkspace) {
  ASSERT_TRUE(assembly);
  std::ofstream(home / "proj" / "a.txt") << "hello";
  const api::WorkspaceSelector by_path = api::workspace_selector::Path{(home / "proj").string()};
  auto unregistered = engine().workspace_file_read({.workspace = by_path, .path = "a.txt"});
  EXPECT_EQ(code_of(unregistered), "resource_not_found");
  auto root = engine().workspace_file_list({.workspace = api::workspace_selector::Path{"/"}, .path = "etc"});
  EXPECT_EQ(code_of(root), "resource_not_found");
  EXPECT_EQ(code_of(engine().workspace_file_list({.workspace = api::workspace_selector::Path{"  "}})),
            "workspace_path_empty");

  auto ws = engine().workspace_resolve((home / "proj").string(), "", std::nullopt);
  WS_ASSERT_OK(ws);
  const api::WorkspaceSelector by_id = api::workspace_selector::Id{ws->workspace_id};
  auto read = engine().workspace_file_read({.workspace = by_path, .path = "a.txt"});
  WS_ASSERT_OK(read);
  auto written = engine().workspace_file_write(
      {.workspace = by_id, .path = "a.txt", .content = "world", .expected_modified_at = read->modified_at});
  WS_ASSERT_OK(written);
  EXPECT_EQ(written->content, "world");
  auto created =
      engine().workspace_file_create({.workspace = by_id, .path = "src", .kind = api::WorkspaceFileKind::directory});
  WS_ASSERT_OK(created);
  WS_ASSERT_OK(engine().workspace_file_rename({.workspace = by_id, .path = "a.txt", .new_path = "src/b.txt"}));
  auto found = engine().workspace_file_search({.workspace = by_id, .query = "b.txt"});
  WS_ASSERT_OK(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().path, "src/b.txt");
  auto b64 = engine().workspace_file_read_base64({.workspace = by_id, .path = "src/b.txt"});
  WS_ASSERT_OK(b64);
  EXPECT_EQ(b64->data, "d29ybGQ=");
  WS_ASSERT_OK(engine().workspace_file_delete({.workspace = by_id, .path = "src/b.txt"}));
  auto listed = engine().workspace_file_list({.workspace = by_id, .path = "src"});
  WS_ASSERT_OK(listed);
  EXPECT_TRUE(listed->empty());
}

}  // namespace
}  // namespace vantro::engine
