#pragma once
// The outside listings a runtime download is resolved from: the Git hosting service's latest release, the
// model hosting service's file list and the Node.js distribution index. Only read, never written; keys the
// records do not name are skipped.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/error.hpp"

namespace vantro::marketplace::runtimes {

struct GithubAsset {
  std::string name{};
  std::uint64_t size = 0;
  std::optional<std::string> digest{};
  std::string browser_download_url{};
};
constexpr auto describe(codec::tag_t<GithubAsset>) {
  using namespace codec;
  using R = GithubAsset;
  return record<R>("GithubAsset", required("name", &R::name), required("size", &R::size),
                   nullable("digest", &R::digest), required("browser_download_url", &R::browser_download_url));
}

struct GithubRelease {
  std::string tag_name{};
  std::vector<GithubAsset> assets{};
};
constexpr auto describe(codec::tag_t<GithubRelease>) {
  using namespace codec;
  return record<GithubRelease>("GithubRelease", required("tag_name", &GithubRelease::tag_name),
                               required("assets", &GithubRelease::assets));
}

struct HuggingFaceLfs {
  std::string sha256{};
  std::uint64_t size = 0;
};
constexpr auto describe(codec::tag_t<HuggingFaceLfs>) {
  using namespace codec;
  return record<HuggingFaceLfs>("HuggingFaceLfs", required("sha256", &HuggingFaceLfs::sha256),
                                required("size", &HuggingFaceLfs::size));
}

struct HuggingFaceSibling {
  std::string rfilename{};
  std::optional<std::uint64_t> size{};
  std::optional<HuggingFaceLfs> lfs{};
};
constexpr auto describe(codec::tag_t<HuggingFaceSibling>) {
  using namespace codec;
  using R = HuggingFaceSibling;
  return record<R>("HuggingFaceSibling", required("rfilename", &R::rfilename), nullable("size", &R::size),
                   nullable("lfs", &R::lfs));
}

struct HuggingFaceModel {
  std::vector<HuggingFaceSibling> siblings{};
};
constexpr auto describe(codec::tag_t<HuggingFaceModel>) {
  using namespace codec;
  return record<HuggingFaceModel>("HuggingFaceModel", required("siblings", &HuggingFaceModel::siblings));
}

struct NodeDistFile {
  std::string name{};
  std::uint64_t size = 0;
};
constexpr auto describe(codec::tag_t<NodeDistFile>) {
  using namespace codec;
  return record<NodeDistFile>("NodeDistFile", required("name", &NodeDistFile::name),
                              defaulted("size", &NodeDistFile::size));
}

// One release of the index; `files` is kept only when the index lists file records (a list of platform
// names is dropped).
struct NodeDistEntry {
  std::string version{};
  std::optional<std::vector<NodeDistFile>> files{};
};

// The index body as entries in the server's order, or the reading error (with line and column).
[[nodiscard]] std::expected<std::vector<NodeDistEntry>, std::string> read_node_index(std::string_view body);

// The `digest` of an asset when it is "sha256:" and 64 hex digits, lower-cased; nothing otherwise.
[[nodiscard]] std::optional<std::string> usable_asset_digest(const GithubAsset& asset);

}  // namespace vantro::marketplace::runtimes
