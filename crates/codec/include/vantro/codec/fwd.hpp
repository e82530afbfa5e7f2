#pragma once
// Names of the codec's types without their definitions. A header that only names them in signatures, or
// declares a Codec specialization whose members live in a .cpp, includes this instead of codec.hpp, so that
// a change of the readers and writers rebuilds only the sources that use them.

namespace vantro::codec {

class BufferedValue;
class JsonDocument;
class JsonWriter;
class RecordReadError;
class TextReader;
class TreeContext;
struct Timestamp;

// One specialization per value type (codecs.hpp; declared records get theirs from record_codec.hpp).
template <class T>
struct Codec;

}  // namespace vantro::codec
