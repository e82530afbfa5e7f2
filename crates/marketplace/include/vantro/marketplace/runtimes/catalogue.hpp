#pragma once
// The built-in managed runtimes and runtime groups: the rows written into the state database at every
// start, where each runtime's files come from, and the digest found in a checksum file. Everything here is
// data built afresh on each call; nothing touches the network or the disk.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/marketplace/error.hpp"
#include "vantro/marketplace/runtimes/platform.hpp"
#include "vantro/store/extension.hpp"

namespace vantro::marketplace::runtimes {

// The hosts and project pages named by the catalogue.
inline constexpr std::string_view kNodeDomain = "nodejs.org";
inline constexpr std::string_view kWhisperModelRepository = "ggerganov/whisper.cpp";
inline constexpr std::string_view kOcrModelRepository = "robertknight/ocrs";
inline constexpr std::string_view kFfmpegBuildsRepository = "BtbN/FFmpeg-Builds";

// The seven runtimes in their fixed order (ffmpeg, whisper-cpp, whisper-model-base, ocrs-detection-model,
// ocrs-recognition-model, node, python), as catalogue rows of kind runtime.
[[nodiscard]] std::vector<store::CatalogEntry> runtime_catalogue();
// The three groups (media, speech, ocr) with their members in position order.
[[nodiscard]] std::vector<store::GroupDefinition> runtime_group_catalogue();

// One accepted asset name: exact, or a prefix and a suffix with anything between them.
struct AssetPattern {
  std::string prefix;
  std::optional<std::string> suffix{};  // absent: the prefix is the exact name
};

// Which release asset a runtime takes: one exact name, or any of a list of patterns.
class AssetMatcher {
 public:
  static AssetMatcher exact(std::string name);
  static AssetMatcher any_of(std::vector<AssetPattern> patterns);

  [[nodiscard]] bool matches(std::string_view name) const;
  // The accepted names joined with " or "; a pattern shows as prefix*suffix.
  [[nodiscard]] std::string describe() const;

 private:
  std::variant<std::string, std::vector<AssetPattern>> accepted_;
};

struct ReleaseSource {
  std::string repository;  // owner/name on the Git hosting service
  AssetMatcher asset;
};

// The release source of ffmpeg and python for the host: the publishers' Linux builds for its architecture.
// Whisper-cpp, and a host without builds, fail with the platform status's message; any other id fails with
// "unknown managed runtime \"<id>\"".
[[nodiscard]] std::expected<ReleaseSource, MarketplaceError> runtime_release_source(std::string_view runtime_id,
                                                                                    const HostPlatform& host);
[[nodiscard]] std::expected<ReleaseSource, MarketplaceError> runtime_release_source(std::string_view runtime_id);

// The Node.js archive of a release for the host ("node-v22.1.0-linux-x64.tar.xz"); nothing without a build.
std::optional<std::string> node_file_name(std::string_view version, const HostPlatform& host);

// The fixed download of an OCR model: its pinned size and digest.
struct OcrModelFile {
  std::string version;
  std::string file_name;
  std::string url_path;     // below the model hosting service: "/<repository>/resolve/main/<file>"
  std::string digest_text;  // "sha256:" and the digest
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// Fails with "unknown OCR model \"<id>\"" for any id but the two OCR models.
[[nodiscard]] std::expected<OcrModelFile, MarketplaceError> ocr_model_file(std::string_view runtime_id);

// The first white-space-separated piece of exactly 64 hex digits (either case), lower-cased; nothing when no
// piece is one. Unicode white space separates too.
[[nodiscard]] std::optional<std::string> find_sha256_token(std::string_view text);

// Whether a text is exactly 64 lower-case hex digits, the only form a digest is compared in.
[[nodiscard]] bool is_lower_sha256(std::string_view text);

}  // namespace vantro::marketplace::runtimes
