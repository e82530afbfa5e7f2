// The built-in runtime and group tables, release sources and pinned OCR model files.

#include "vantro/marketplace/runtimes/catalogue.hpp"

#include "vantro/common/escape.hpp"
#include "vantro/marketplace/runtimes/platform.hpp"

namespace vantro::marketplace::runtimes {
namespace {

using codec::JsonDocument;

const std::string kMediaText =
    "Inspect, convert, concatenate, trim, normalize or denoise audio, change speed, add, burn, or extract "
    "subtitle tracks, extract audio, and create thumbnails or GIFs";

std::string hf_page(std::string_view repository) { return "https://huggingface.co/" + std::string(repository); }

JsonDocument model_metadata(std::string_view license, std::string_view artifact,
                            std::optional<std::uint64_t> size = std::nullopt) {
  JsonDocument meta = JsonDocument::object();
  meta.insert_or_assign("license", license);
  meta.insert_or_assign("provider", artifact.ends_with(".rten") ? kOcrModelRepository : kWhisperModelRepository);
  meta.insert_or_assign("artifact", artifact);
  if (size) meta.insert_or_assign("download_size_bytes", *size);
  return meta;
}

JsonDocument plain_metadata(std::string_view license, std::string_view provider) {
  JsonDocument meta = JsonDocument::object();
  meta.insert_or_assign("license", license);
  meta.insert_or_assign("provider", provider);
  return meta;
}

constexpr std::uint64_t kDetectionSize = 2523564;
constexpr std::uint64_t kRecognitionSize = 9716444;

}  // namespace

std::vector<store::CatalogEntry> runtime_catalogue() {
  std::vector<store::CatalogEntry> out;
  out.push_back({.extension_id = "ffmpeg",
                 .name = "FFmpeg",
                 .description = kMediaText + " without bundling FFmpeg with Vantro.",
                 .homepage = "https://ffmpeg.org",
                 .capabilities = {"media_info", "media_process"},
                 .metadata = plain_metadata("LGPL-2.1-or-later / GPL-2.0-or-later (build dependent)", "ffmpeg")});
  out.push_back({.extension_id = "whisper-cpp",
                 .name = "Whisper.cpp",
                 .description = "Local speech recognition and subtitle generation. The speech group manages the "
                                "executable and model as separate reusable dependencies.",
                 .homepage = "https://github.com/ggml-org/whisper.cpp",
                 .capabilities = {"speech_transcribe"},
                 .metadata = plain_metadata("MIT", "ggml-org/whisper.cpp")});
  out.push_back({.extension_id = "whisper-model-base",
                 .name = "Whisper base model",
                 .description = "Multilingual base speech-recognition model used by the local transcription tool.",
                 .available_version = "base",
                 .homepage = hf_page(kWhisperModelRepository),
                 .metadata = model_metadata("MIT", "ggml-base.bin")});
  out.push_back({.extension_id = "ocrs-detection-model",
                 .name = "OCR text detection model",
                 .description = "Local model that locates text regions in images.",
                 .available_version = "2024-01-30",
                 .homepage = hf_page(kOcrModelRepository),
                 .metadata = model_metadata("CC-BY-SA-4.0", "text-detection-ssfbcj81.rten", kDetectionSize)});
  out.push_back({.extension_id = "ocrs-recognition-model",
                 .name = "OCR text recognition model",
                 .description = "Local model that recognizes Latin-script text lines.",
                 .available_version = "2024-01-30",
                 .homepage = hf_page(kOcrModelRepository),
                 .metadata = model_metadata("CC-BY-SA-4.0", "text-rec-checkpoint-s52qdbqt.rten", kRecognitionSize)});
  out.push_back({.extension_id = "node",
                 .name = "Node.js",
                 .description = "JavaScript runtime from " + std::string(kNodeDomain) +
                                " — npm scripts, build tools and JS-based MCP servers. Its bin directory is put on "
                                "the shell's PATH once installed.",
                 .homepage = "https://" + std::string(kNodeDomain),
                 .metadata = plain_metadata("MIT", kNodeDomain)});
  out.push_back({.extension_id = "python",
                 .name = "Python",
                 .description =
                     "Python runtime from python-build-standalone — scripts, data processing and "
                     "Python-based MCP servers. Its bin directory is put on the shell's PATH once installed.",
                 .homepage = "https://www.python.org",
                 .metadata = plain_metadata("PSF-2.0", "astral-sh/python-build-standalone")});
  return out;
}

std::vector<store::GroupDefinition> runtime_group_catalogue() {
  auto icon = [](std::string_view name) { return JsonDocument::object({{"icon", JsonDocument(name)}}); };
  std::vector<store::GroupDefinition> out;
  out.push_back({.group_id = "media",
                 .name = "Audio & video",
                 .description = kMediaText + ".",
                 .capabilities = {"media_info", "media_process"},
                 .metadata = icon("media"),
                 .members = {{"ffmpeg", true, 0}}});
  out.push_back({.group_id = "speech",
                 .name = "Speech recognition",
                 .description = "Transcribe audio or video locally and generate text, JSON, SRT, or VTT subtitles.",
                 .capabilities = {"speech_transcribe"},
                 .metadata = icon("speech"),
                 .members = {{"ffmpeg", true, 0}, {"whisper-cpp", true, 1}, {"whisper-model-base", true, 2}}});
  out.push_back({.group_id = "ocr",
                 .name = "Optical character recognition",
                 .description = "Extract Latin-script text from images locally. Models download only when this "
                                "group is enabled.",
                 .capabilities = {"ocr"},
                 .metadata = icon("ocr"),
                 .members = {{"ocrs-detection-model", true, 0}, {"ocrs-recognition-model", true, 1}}});
  return out;
}

std::expected<ReleaseSource, MarketplaceError> runtime_release_source(std::string_view runtime_id,
                                                                      const HostPlatform& host) {
  const bool release = runtime_id == "ffmpeg" || runtime_id == "python" || runtime_id == "whisper-cpp";
  if (!release)
    return std::unexpected(MarketplaceError::message("unknown managed runtime " + common::quote_escaped(runtime_id)));
  if (auto status = runtime_platform_status(runtime_id, host); !status.supported)
    return std::unexpected(MarketplaceError::message(status.message.value_or("")));
  const bool arm = host.arch == "aarch64";
  if (runtime_id == "ffmpeg") {
    // The static GPL builds: programs without libraries beside them.
    const std::string build = arm ? "-linuxarm64-gpl.tar.xz" : "-linux64-gpl.tar.xz";
    return ReleaseSource{std::string(kFfmpegBuildsRepository),
                         AssetMatcher::any_of({{"ffmpeg-master-latest" + build, std::nullopt}, {"ffmpeg-N-", build}})};
  }
  const std::string triple =
      arm ? "-aarch64-unknown-linux-gnu-install_only.tar.gz" : "-x86_64-unknown-linux-gnu-install_only.tar.gz";
  return ReleaseSource{"astral-sh/python-build-standalone", AssetMatcher::any_of({{"cpython-", triple}})};
}

std::expected<ReleaseSource, MarketplaceError> runtime_release_source(std::string_view runtime_id) {
  return runtime_release_source(runtime_id, host_platform());
}

std::optional<std::string> node_file_name(std::string_view version, const HostPlatform& host) {
  if (!runtime_platform_status("node", host).supported) return std::nullopt;
  while (version.starts_with('v')) version.remove_prefix(1);
  return "node-v" + std::string(version) + (host.arch == "aarch64" ? "-linux-arm64" : "-linux-x64") + ".tar.xz";
}

std::expected<OcrModelFile, MarketplaceError> ocr_model_file(std::string_view runtime_id) {
  auto file = [](std::string name, std::uint64_t size, std::string sha256) {
    return OcrModelFile{.version = "2024-01-30",
                        .file_name = name,
                        .url_path = "/" + std::string(kOcrModelRepository) + "/resolve/main/" + name,
                        .digest_text = "sha256:" + sha256,
                        .size = size,
                        .sha256 = sha256};
  };
  if (runtime_id == "ocrs-detection-model")
    return file("text-detection-ssfbcj81.rten", kDetectionSize,
                "614aafabf27c94d386f7aa036c967c2e47e4b9938fa11531ca8f5698c1ca4c36");
  if (runtime_id == "ocrs-recognition-model")
    return file("text-rec-checkpoint-s52qdbqt.rten", kRecognitionSize,
                "606d9a0414c6b73c99df75b707c11c70d1c8b12e1d4f900922e185fc37bfca65");
  return std::unexpected(MarketplaceError::message("unknown OCR model " + common::quote_escaped(runtime_id)));
}

}  // namespace vantro::marketplace::runtimes
