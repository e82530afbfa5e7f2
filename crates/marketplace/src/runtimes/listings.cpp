// Readers of the Node.js distribution index and the usable form of a release asset's digest.

#include "vantro/marketplace/runtimes/listings.hpp"

#include <algorithm>

#include "vantro/codec/codec.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/hex.hpp"

namespace vantro::marketplace::runtimes {
namespace {

// An entry as read before its `files` list is judged: platform names and file records both arrive here.
struct RawEntry {
  std::string version{};
  std::optional<codec::JsonDocument> files{};
};
constexpr auto describe(codec::tag_t<RawEntry>) {
  using namespace codec;
  return record<RawEntry>("NodeDistEntry", required("version", &RawEntry::version),
                          defaulted("files", &RawEntry::files));
}

std::expected<std::optional<std::vector<NodeDistFile>>, std::string> file_records(
    const std::optional<codec::JsonDocument>& files) {
  if (!files) return std::nullopt;
  if (!files->is_array()) return std::unexpected(std::string("invalid type: files must be a sequence"));
  const auto items = files->as_array();
  if (std::all_of(items.begin(), items.end(), [](const auto& item) { return item.is_string(); })) return std::nullopt;
  std::vector<NodeDistFile> out;
  for (const auto& item : items) {
    auto file = codec::read_document<NodeDistFile>(item);
    if (!file) return std::unexpected(file.error().message());
    out.push_back(std::move(*file));
  }
  return out;
}

}  // namespace

std::expected<std::vector<NodeDistEntry>, std::string> read_node_index(std::string_view body) {
  auto raw = codec::read_json<std::vector<RawEntry>>(body);
  if (!raw) return std::unexpected(raw.error().message());
  std::vector<NodeDistEntry> out;
  out.reserve(raw->size());
  for (auto& entry : *raw) {
    auto files = file_records(entry.files);
    if (!files) return std::unexpected(std::move(files.error()));
    out.push_back({std::move(entry.version), std::move(*files)});
  }
  return out;
}

std::optional<std::string> usable_asset_digest(const GithubAsset& asset) {
  constexpr std::string_view kPrefix = "sha256:";
  if (!asset.digest || !asset.digest->starts_with(kPrefix)) return std::nullopt;
  std::string hex = asset.digest->substr(kPrefix.size());
  if (hex.size() != 64 || !std::all_of(hex.begin(), hex.end(), [](char c) { return common::is_hex_digit(c); }))
    return std::nullopt;
  return common::ascii_lower(hex);
}

}  // namespace vantro::marketplace::runtimes
