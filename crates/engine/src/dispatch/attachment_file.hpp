#pragma once
// A stored attachment made an ordinary file for a turn: copied through a uniquely named temporary file in the
// same folder, checked against its recorded size and against its id (content that is not the object's is
// refused), and renamed over the destination in one step. The folder is opened once, never through a link, and
// every file of the call is made in it. A file already there with the very same bytes is kept. Every failure is
// one fixed text; the temporary file never stays.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "vantro/objects/object_id.hpp"

namespace vantro::objects {
class ObjectStore;
}

namespace vantro::engine::dispatch {

struct AttachmentJob {
  std::filesystem::path dir;   // created when missing
  std::filesystem::path dest;  // inside dir: its file name is made in dir
  objects::ObjectId object_id;
  const objects::ObjectStore& store;
  std::uint64_t expected_bytes = 0;
};

// Blocks on file I/O; yields `dest`.
[[nodiscard]] std::expected<std::filesystem::path, std::string> materialize_attachment(const AttachmentJob& job);

// "." + the destination's file name (or "attachment") + "." + a version-7 UUID + ".tmp", in `dir`.
std::filesystem::path attachment_temp_path(const std::filesystem::path& dir, const std::filesystem::path& dest);

}  // namespace vantro::engine::dispatch
