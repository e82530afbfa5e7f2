// The stb and libwebp calls of image.cpp, defined here and forwarded to the libraries opened when the first
// image is read: a start-up without images never maps or relocates them. Without them (package
// dependencies) the program stops at its first image, as it would have at start had they been linked.
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#include <webp/decode.h>

#include "vantro/common/shared_library.hpp"

namespace {

const vantro::common::SharedLibrary& stb() {
  static const auto opened = vantro::common::SharedLibrary::open_required("libstb.so.0");
  return opened;
}

const vantro::common::SharedLibrary& webp() {
  static const auto opened = vantro::common::SharedLibrary::open_required("libwebp.so.7");
  return opened;
}

}  // namespace

#define VANTRO_REAL(library, name) static auto* const fn = library().require<decltype(::name)>(#name)

// Hidden: only this program's own calls bind here; another user of the library in the process (a program
// linked with --export-dynamic maps several) keeps its calls to the library's own definitions.
#pragma GCC visibility push(hidden)
extern "C" {

stbi_uc* stbi_load_from_memory(stbi_uc const* buffer, int len, int* x, int* y, int* channels, int desired) {
  VANTRO_REAL(stb, stbi_load_from_memory);
  return fn(buffer, len, x, y, channels, desired);
}
void stbi_image_free(void* pixels) {
  VANTRO_REAL(stb, stbi_image_free);
  fn(pixels);
}
int stbi_info_from_memory(stbi_uc const* buffer, int len, int* x, int* y, int* comp) {
  VANTRO_REAL(stb, stbi_info_from_memory);
  return fn(buffer, len, x, y, comp);
}
int stbi_write_jpg_to_func(stbi_write_func* func, void* context, int x, int y, int comp, const void* data,
                           int quality) {
  VANTRO_REAL(stb, stbi_write_jpg_to_func);
  return fn(func, context, x, y, comp, data, quality);
}
int stbir_resize_uint8_generic(const unsigned char* input, int input_w, int input_h, int input_stride,
                               unsigned char* output, int output_w, int output_h, int output_stride, int channels,
                               int alpha_channel, int flags, stbir_edge edge, stbir_filter filter,
                               stbir_colorspace space, void* alloc_context) {
  VANTRO_REAL(stb, stbir_resize_uint8_generic);
  return fn(input, input_w, input_h, input_stride, output, output_w, output_h, output_stride, channels, alpha_channel,
            flags, edge, filter, space, alloc_context);
}
// NOLINTNEXTLINE(readability-identifier-naming): libwebp's own name
int WebPGetInfo(const uint8_t* data, size_t size, int* width, int* height) {
  VANTRO_REAL(webp, WebPGetInfo);
  return fn(data, size, width, height);
}
// NOLINTNEXTLINE(readability-identifier-naming): libwebp's own name
uint8_t* WebPDecodeRGB(const uint8_t* data, size_t size, int* width, int* height) {
  VANTRO_REAL(webp, WebPDecodeRGB);
  return fn(data, size, width, height);
}
// NOLINTNEXTLINE(readability-identifier-naming): libwebp's own name
void WebPFree(void* ptr) {
  VANTRO_REAL(webp, WebPFree);
  fn(ptr);
}

}  // extern "C"
#pragma GCC visibility pop

#undef VANTRO_REAL
