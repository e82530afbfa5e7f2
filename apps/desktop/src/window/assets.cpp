// Looking up and decompressing the embedded front end.
#include <brotli/decode.h>

#include "vantro/desktop/assets.hpp"

namespace vantro::desktop {

std::optional<AssetBody> find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : embedded_assets()) {
    if (asset.path != path) continue;
    AssetBody body{std::string(asset.mime), std::string(asset.size, '\0')};
    size_t size = body.bytes.size();
    if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                reinterpret_cast<uint8_t*>(body.bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
      return std::nullopt;
    }
    body.bytes.resize(size);
    return body;
  }
  return std::nullopt;
}

}  // namespace vantro::desktop
