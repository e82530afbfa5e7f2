#pragma once
// Declared records and unions whose codec is compiled once, in one source of their component, instead of in
// every source that reads or writes them. The type's header names it after its description, at global scope
// and with its qualified name:
//   VANTRO_CODEC_DECLARE(vantro::engine::api::MemoryListReq);
// and the component's source, which includes codec.hpp, compiles it:
//   VANTRO_CODEC_DEFINE(vantro::engine::api::MemoryListReq);
// The texts, key order and rules stay those of the description (record_codec.hpp's DescribedCodec).

#include "vantro/codec/describe.hpp"
#include "vantro/codec/fwd.hpp"

namespace vantro::codec {

// The codec a declared record or union gets from its description (record_codec.hpp).
template <class T>
struct DescribedCodec;

}  // namespace vantro::codec

#define VANTRO_CODEC_DECLARE(T)                                                                   \
  template <>                                                                                     \
  struct vantro::codec::Codec<T> {                                                                \
    static bool read(vantro::codec::TextReader& r, T& v);                                         \
    static bool read(const vantro::codec::BufferedValue& n, T& v, vantro::codec::TreeContext& c); \
    static bool read(const vantro::codec::JsonDocument& n, T& v, vantro::codec::TreeContext& c);  \
    static void write(vantro::codec::JsonWriter& w, const T& v);                                  \
    static bool empty(const T&) { return false; }                                                 \
  }

#define VANTRO_CODEC_DEFINE(T)                                                                                     \
  bool vantro::codec::Codec<T>::read(vantro::codec::TextReader& r, T& v) {                                         \
    return vantro::codec::DescribedCodec<T>::read(r, v);                                                           \
  }                                                                                                                \
  bool vantro::codec::Codec<T>::read(const vantro::codec::BufferedValue& n, T& v, vantro::codec::TreeContext& c) { \
    return vantro::codec::DescribedCodec<T>::read(n, v, c);                                                        \
  }                                                                                                                \
  bool vantro::codec::Codec<T>::read(const vantro::codec::JsonDocument& n, T& v, vantro::codec::TreeContext& c) {  \
    return vantro::codec::DescribedCodec<T>::read(n, v, c);                                                        \
  }                                                                                                                \
  void vantro::codec::Codec<T>::write(vantro::codec::JsonWriter& w, const T& v) {                                  \
    vantro::codec::DescribedCodec<T>::write(w, v);                                                                 \
  }                                                                                                                \
  static_assert(true)
