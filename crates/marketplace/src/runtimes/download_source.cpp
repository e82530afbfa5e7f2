// Resolving a managed runtime's download: version, file, URL, size and the publisher's digest.

#include "vantro/marketplace/runtimes/download_source.hpp"

#include <algorithm>

#include "vantro/codec/codec.hpp"
#include "vantro/common/ascii.hpp"
#include "runtimes/status_text.hpp"
#include "vantro/config/sections.hpp"
#include "vantro/marketplace/github.hpp"
#include "vantro/marketplace/http_client.hpp"
#include "vantro/marketplace/runtimes/catalogue.hpp"
#include "vantro/marketplace/runtimes/listings.hpp"

namespace vantro::marketplace::runtimes {
namespace {

// Listings and checksum files are small; anything larger is not what was asked for.
constexpr std::uint64_t kMaxListingBytes = std::uint64_t{16} << 20;

struct Fetched {
  long status = 0;
  std::string body;
  bool ok() const { return status >= 200 && status <= 299; }
};

bool loopback_origin(std::string_view origin) {
  const auto host_start = origin.find("://");
  if (host_start == std::string_view::npos) return false;
  const auto host = origin.substr(host_start + 3);
  return host.starts_with("127.0.0.1:") || host.starts_with("localhost:") || host.starts_with("[::1]:");
}

// A GET whose answer is trusted for a digest: HTTPS (or loopback) and no redirect to another origin.
std::expected<Fetched, MarketplaceError> fetch_from_publisher(const HttpClient& client, HttpRequest request,
                                                              std::stop_token stop) {
  const std::string origin = url_origin(request.url);
  if (!origin.starts_with("https://") && !loopback_origin(origin))
    return std::unexpected(MarketplaceError::message("checksum source must use HTTPS: " + request.url));
  Fetched out;
  HttpHandler handler;
  handler.on_head = [&](const HttpResponseHead& head) -> std::expected<void, MarketplaceError> {
    if (url_origin(head.url) != origin)
      return std::unexpected(MarketplaceError::message("refused a redirect from " + origin + " to another origin (" +
                                                       url_origin(head.url) + ")"));
    out.status = head.status;
    return {};
  };
  handler.on_chunk = [&](std::string_view chunk) -> std::expected<void, MarketplaceError> {
    if (out.body.size() + chunk.size() > kMaxListingBytes)
      return std::unexpected(MarketplaceError::github("response from " + origin + " exceeds 16 MiB"));
    out.body.append(chunk);
    return {};
  };
  auto done = client.fetch(request, handler, stop);
  if (!done) {
    if (done.error().refused) return std::unexpected(std::move(*done.error().refused));
    return std::unexpected(MarketplaceError::github(done.error().transport));
  }
  return out;
}

// The exact length a HEAD declares, whatever its status; 0 when the request fails or declares none.
std::uint64_t declared_length(const HttpClient& client, const std::string& url, std::stop_token stop) {
  auto head = client.fetch({.url = url, .head = true}, {}, stop);
  return head && head->content_length ? *head->content_length : 0;
}

std::expected<RuntimeDownload, MarketplaceError> resolve_node(const HttpClient& client, const RuntimeSources& sources,
                                                              std::stop_token stop) {
  // The index and the checksums always come from the publisher; a mirror only serves the archive.
  const std::string& base = sources.node_dist;
  auto index = fetch_from_publisher(client, {.url = base + "/index.json"}, stop);
  if (!index) return std::unexpected(std::move(index.error()));
  if (!index->ok())
    return std::unexpected(MarketplaceError::github(base + " returned HTTP " + status_text(index->status) +
                                                    " while resolving the latest Node.js release"));
  auto entries = read_node_index(index->body);
  if (!entries) return std::unexpected(MarketplaceError::github(entries.error()));
  if (entries->empty()) return std::unexpected(MarketplaceError::message("node dist index is empty"));
  const auto& latest = entries->front();
  const HostPlatform host = host_platform();
  auto file_name = node_file_name(latest.version, host);
  if (!file_name)
    return std::unexpected(MarketplaceError::message(runtime_platform_status("node", host).message.value_or("")));
  RuntimeDownload out{.version = latest.version, .file_name = std::move(*file_name)};
  out.url = sources.node_dist_mirror.value_or(base) + "/" + out.version + "/" + out.file_name;
  if (latest.files) {
    for (const auto& file : *latest.files)
      if (file.name == out.file_name && file.size != 0) {
        out.size = file.size;
        break;
      }
  }
  if (out.size == 0) out.size = declared_length(client, out.url, stop);

  auto sums = fetch_from_publisher(client, {.url = base + "/" + out.version + "/SHASUMS256.txt"}, stop);
  if (!sums) return std::unexpected(std::move(sums.error()));
  if (!sums->ok())
    return std::unexpected(MarketplaceError::github(base + " returned HTTP " + status_text(sums->status) +
                                                    " while fetching SHASUMS256.txt for " + out.version));
  std::string_view rest = sums->body;
  while (!rest.empty()) {
    const auto end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    if (common::trim_ascii_white_space(line.substr(space + 1)) != out.file_name) continue;
    std::string digest = common::ascii_lower(common::trim_ascii_white_space(line.substr(0, space)));
    if (!is_lower_sha256(digest)) break;
    out.sha256 = std::move(digest);
    return out;
  }
  return std::unexpected(MarketplaceError::message("SHASUMS256.txt for " + out.version + " has no " + out.file_name));
}

std::expected<RuntimeDownload, MarketplaceError> resolve_release(const HttpClient& client,
                                                                 const RuntimeSources& sources,
                                                                 std::string_view runtime_id, std::stop_token stop) {
  auto source = runtime_release_source(runtime_id);
  if (!source) return std::unexpected(std::move(source.error()));
  HttpRequest request{.url = sources.github_api + "/repos/" + source->repository + "/releases/latest",
                      .headers = {{"Accept", "application/vnd.github+json"}}};
  if (sources.github_token) {
    auto token = sources.github_token();
    if (token && !common::trim_ascii_white_space(*token).empty()) request.bearer = std::move(*token);
  }
  auto listing = fetch_from_publisher(client, request, stop);
  if (!listing) return std::unexpected(std::move(listing.error()));
  const std::string id(runtime_id);
  if (!listing->ok())
    return std::unexpected(
        MarketplaceError::github("GitHub returned HTTP " + status_text(listing->status) + " while resolving " + id));
  auto release = codec::read_json<GithubRelease>(listing->body);
  if (!release) return std::unexpected(MarketplaceError::github(release.error().message()));
  const auto asset = std::find_if(release->assets.begin(), release->assets.end(),
                                  [&](const GithubAsset& a) { return source->asset.matches(a.name); });
  if (asset == release->assets.end())
    return std::unexpected(MarketplaceError::message(id + " release " + release->tag_name + " has no verified asset " +
                                                     source->asset.describe() + " for " + host_platform().label()));
  // The publisher's digest is required even when a mirror serves the bytes: the mirror is not trusted for it.
  auto digest = usable_asset_digest(*asset);
  if (!digest)
    return std::unexpected(MarketplaceError::message("GitHub did not publish a SHA-256 digest for " + asset->name));
  std::string url = sources.github_release_mirror
                        ? *sources.github_release_mirror + "/" + release->tag_name + "/" + asset->name
                        : asset->browser_download_url;
  return RuntimeDownload{.version = release->tag_name,
                         .file_name = asset->name,
                         .url = std::move(url),
                         .size = asset->size,
                         .sha256 = std::move(*digest)};
}

std::expected<RuntimeDownload, MarketplaceError> resolve_whisper_model(const HttpClient& client,
                                                                       const RuntimeSources& sources,
                                                                       std::stop_token stop) {
  const std::string repository(kWhisperModelRepository);
  auto listing =
      fetch_from_publisher(client, {.url = sources.model_hosting + "/api/models/" + repository + "?blobs=true"}, stop);
  if (!listing) return std::unexpected(std::move(listing.error()));
  if (!listing->ok())
    return std::unexpected(MarketplaceError::github("Hugging Face returned HTTP " + status_text(listing->status) +
                                                    " while resolving the Whisper model"));
  auto model = codec::read_json<HuggingFaceModel>(listing->body);
  if (!model) return std::unexpected(MarketplaceError::github(model.error().message()));
  const auto sibling = std::find_if(model->siblings.begin(), model->siblings.end(),
                                    [](const HuggingFaceSibling& s) { return s.rfilename == "ggml-base.bin"; });
  if (sibling == model->siblings.end())
    return std::unexpected(MarketplaceError::message("Whisper base model is missing"));
  if (!sibling->lfs)
    return std::unexpected(MarketplaceError::message("Hugging Face did not publish an LFS SHA-256 for ggml-base.bin"));
  // The published digest is held to the same form as every other source's.
  std::string digest = common::ascii_lower(sibling->lfs->sha256);
  if (!is_lower_sha256(digest))
    return std::unexpected(
        MarketplaceError::message("Hugging Face published a malformed LFS SHA-256 for ggml-base.bin"));
  return RuntimeDownload{.version = "base",
                         .file_name = "ggml-base.bin",
                         .url = sources.model_hosting + "/" + repository + "/resolve/main/ggml-base.bin",
                         .size = sibling->size.value_or(sibling->lfs->size),
                         .sha256 = std::move(digest)};
}

}  // namespace

RuntimeSources runtime_sources(const config::MarketplaceConfig& config) {
  RuntimeSources sources;
  if (config.node_dist_mirror) sources.node_dist_mirror = std::string(*config.node_dist_mirror);
  if (config.github_release_mirror) sources.github_release_mirror = std::string(*config.github_release_mirror);
  sources.github_token = github_token;
  return sources;
}

std::expected<RuntimeDownload, MarketplaceError> resolve_runtime_download(const HttpClient& client,
                                                                          const RuntimeSources& sources,
                                                                          std::string_view runtime_id,
                                                                          std::stop_token stop) {
  if (runtime_id == "node") return resolve_node(client, sources, stop);
  if (runtime_id == "whisper-model-base") return resolve_whisper_model(client, sources, stop);
  if (runtime_id == "ocrs-detection-model" || runtime_id == "ocrs-recognition-model") {
    auto file = ocr_model_file(runtime_id);
    if (!file) return std::unexpected(std::move(file.error()));
    return RuntimeDownload{.version = file->version,
                           .file_name = file->file_name,
                           .url = sources.model_hosting + file->url_path,
                           .size = file->size,
                           .sha256 = file->sha256};
  }
  return resolve_release(client, sources, runtime_id, stop);
}

}  // namespace vantro::marketplace::runtimes
