// Locating the programs of the media tools.

#include <cstdlib>
#include <string>

#include "vantro/common/child_env.hpp"
#include "vantro/media/checks.hpp"
#include "vantro/media/environment.hpp"

namespace vantro::media {

std::optional<std::filesystem::path> find_runtime_file(const MediaEnvironment& environment, std::string_view runtime_id,
                                                       std::string_view relative) {
  auto file = environment.runtime_file(runtime_id, relative);
  if (file && is_existing_file(*file)) return file;
  return std::nullopt;
}

std::optional<std::filesystem::path> find_media_program(const MediaEnvironment& environment,
                                                        std::string_view runtime_id, std::string_view program) {
  if (auto managed = find_runtime_file(environment, runtime_id, "bin/" + std::string(program))) return managed;
  const char* path = std::getenv("PATH");
  auto system = common::find_program(program, path != nullptr ? path : "");
  if (system && is_existing_file(*system)) return std::filesystem::absolute(*system);
  return std::nullopt;
}

}  // namespace vantro::media
