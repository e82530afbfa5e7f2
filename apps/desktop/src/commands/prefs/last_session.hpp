#pragma once
// The session the window showed last, kept in the state folder so that the next start opens it again.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vantro/codec/describe.hpp"

namespace vantro::desktop {

struct LastSession {
  std::string workspace_id;
  std::string session_id;
  friend bool operator==(const LastSession&, const LastSession&) = default;
};
constexpr auto describe(codec::tag_t<LastSession>) {
  using namespace codec;
  return record<LastSession>("LastSession", required("workspace_id", &LastSession::workspace_id),
                             required("session_id", &LastSession::session_id));
}

// The file's path, or none when the state folder cannot be derived.
std::optional<std::filesystem::path> last_session_path();

// None when the file is missing or cannot be read as one: a lost note only means starting on the list.
std::optional<LastSession> load_last_session(const std::filesystem::path& path);

// An empty session id forgets the note.
[[nodiscard]] std::expected<void, std::string> save_last_session(const std::filesystem::path& path,
                                                                 const LastSession& last);

}  // namespace vantro::desktop
