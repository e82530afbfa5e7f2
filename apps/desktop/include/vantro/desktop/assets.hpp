#pragma once
// The front end's files, embedded brotli-compressed at build time and served from memory under
// vantro://app/.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantro::desktop {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-3f2a.js"
  std::string_view mime;
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // uncompressed
};

std::span<const EmbeddedAsset> embedded_assets();

struct AssetBody {
  std::string mime;
  std::string bytes;
};
// The file at `path` ("/" is "/index.html"), decompressed; none when there is no such file.
std::optional<AssetBody> find_asset(std::string_view path);

// The policy of the main page, sent as its Content-Security-Policy header.
inline constexpr std::string_view kMainPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; media-src 'self' data: blob:; connect-src 'self'; frame-src data: widget:; "
    "worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'none'";

}  // namespace vantro::desktop
