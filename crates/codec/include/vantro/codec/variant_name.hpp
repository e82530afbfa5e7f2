#pragma once
// Reading a variant's name (union tag or enumeration value) and unit enumerations, from each input.

#include <cstddef>
#include <span>
#include <string_view>

#include "vantro/codec/text_reader.hpp"
#include "vantro/codec/tree.hpp"

namespace vantro::codec {

using Names = std::span<const std::string_view>;

// Index of `name` in `names`, or names.size().
std::size_t find_name(Names names, std::string_view name);

// A union tag or enumeration name. From text: a string only. From a BufferedValue: a string, or an
// unsigned integer taken as the 0-based index; from YAML, the scalar's text. From a document: a string.
bool read_variant_name(TextReader& r, Names names, std::size_t& index);
bool read_variant_name(const BufferedValue& v, Names names, std::size_t& index, TreeContext& c);
bool read_variant_name(const JsonDocument& v, Names names, std::size_t& index, TreeContext& c);

// A unit enumeration: the name as a string, or an object whose only key is the name and whose value
// is null (from a BufferedValue an empty object too).
bool read_unit_enum(TextReader& r, Names names, std::size_t& index);
bool read_unit_enum(const BufferedValue& v, Names names, std::size_t& index, TreeContext& c);
bool read_unit_enum(const JsonDocument& v, Names names, std::size_t& index, TreeContext& c);

// The data of a variant that carries none: null (from a BufferedValue also an empty object).
bool read_unit_value(TextReader& r);
bool read_unit_value(const BufferedValue& v, TreeContext& c);
bool read_unit_value(const JsonDocument& v, TreeContext& c);

}  // namespace vantro::codec
