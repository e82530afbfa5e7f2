#pragma once
// Lets the valijson JSON Schema validator read the codec's value tree without copying it. Include
// only in source files: valijson's headers are heavy. Most callers want json_schema.hpp instead.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

// Schema errors must come back as exceptions the caller catches, not end the process.
#ifndef VALIJSON_USE_EXCEPTIONS
#define VALIJSON_USE_EXCEPTIONS 1
#endif
#include <valijson/internal/adapter.hpp>
#include <valijson/internal/basic_adapter.hpp>
#include <valijson/internal/frozen_value.hpp>

#include "vantro/codec/document.hpp"

// valijson calls the adapter by its own names (getString, isArray, adapterName).
// NOLINTBEGIN(readability-identifier-naming)
namespace vantro::codec::valijson_support {

class DocAdapter;
class DocArrayIterator;
class DocMemberIterator;
using DocMember = std::pair<std::string, DocAdapter>;

// The empty array or object a default-constructed view refers to.
const JsonDocument& empty_array();
const JsonDocument& empty_object();

class DocArray {
 public:
  using const_iterator = DocArrayIterator;
  using iterator = DocArrayIterator;
  DocArray() : value_(&empty_array()) {}
  explicit DocArray(const JsonDocument& value) : value_(&value) {}
  DocArrayIterator begin() const;
  DocArrayIterator end() const;
  std::size_t size() const { return value_->as_array().size(); }

 private:
  const JsonDocument* value_;
};

class DocObject {
 public:
  using const_iterator = DocMemberIterator;
  using iterator = DocMemberIterator;
  DocObject() : value_(&empty_object()) {}
  explicit DocObject(const JsonDocument& value) : value_(&value) {}
  DocMemberIterator begin() const;
  DocMemberIterator end() const;
  DocMemberIterator find(const std::string& name) const;
  std::size_t size() const { return value_->as_object().size(); }

 private:
  const JsonDocument* value_;
};

class DocFrozenValue : public valijson::adapters::FrozenValue {
 public:
  explicit DocFrozenValue(JsonDocument value) : value_(std::move(value)) {}
  FrozenValue* clone() const override { return new DocFrozenValue(value_); }
  bool equalTo(const valijson::adapters::Adapter& other, bool strict) const override;

 private:
  JsonDocument value_;
};

// Integers are the unsigned and signed numbers (and floats with no fraction); every number is a double.
class DocValue {
 public:
  DocValue() : value_(&empty_object()) {}
  DocValue(const JsonDocument& value) : value_(&value) {}  // NOLINT(google-explicit-constructor)

  valijson::adapters::FrozenValue* freeze() const { return new DocFrozenValue(*value_); }
  std::optional<DocArray> getArrayOptional() const {
    if (value_->is_array()) return std::make_optional(DocArray(*value_));
    return {};
  }
  bool getArraySize(std::size_t& result) const {
    if (!value_->is_array()) return false;
    result = value_->as_array().size();
    return true;
  }
  bool getBool(bool& result) const {
    if (!value_->is_bool()) return false;
    result = value_->as_bool();
    return true;
  }
  bool getDouble(double& result) const {
    if (!value_->is_number()) return false;
    result = value_->as_double();
    return true;
  }
  bool getInteger(std::int64_t& result) const;
  std::optional<DocObject> getObjectOptional() const {
    if (value_->is_object()) return std::make_optional(DocObject(*value_));
    return {};
  }
  bool getObjectSize(std::size_t& result) const {
    if (!value_->is_object()) return false;
    result = value_->as_object().size();
    return true;
  }
  bool getString(std::string& result) const {
    if (!value_->is_string()) return false;
    result = std::string(value_->as_string());
    return true;
  }
  static bool hasStrictTypes() { return true; }
  bool isArray() const { return value_->is_array(); }
  bool isBool() const { return value_->is_bool(); }
  bool isDouble() const { return value_->is_float(); }
  bool isInteger() const;
  bool isNull() const { return value_->is_null(); }
  bool isNumber() const { return value_->is_number(); }
  bool isObject() const { return value_->is_object(); }
  bool isString() const { return value_->is_string(); }

 private:
  const JsonDocument* value_;
};

class DocAdapter : public valijson::adapters::BasicAdapter<DocAdapter, DocArray, DocMember, DocObject, DocValue> {
 public:
  DocAdapter() = default;
  DocAdapter(const JsonDocument& value) : BasicAdapter(value) {}  // NOLINT(google-explicit-constructor)
};

class DocArrayIterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = DocAdapter;
  using difference_type = DocAdapter;
  using pointer = DocAdapter*;
  using reference = DocAdapter&;

  explicit DocArrayIterator(const JsonDocument* at) : at_(at) {}
  DocAdapter operator*() const { return DocAdapter(*at_); }
  valijson::adapters::DerefProxy<DocAdapter> operator->() const {
    return valijson::adapters::DerefProxy<DocAdapter>(**this);
  }
  bool operator==(const DocArrayIterator& other) const { return at_ == other.at_; }
  bool operator!=(const DocArrayIterator& other) const { return at_ != other.at_; }
  const DocArrayIterator& operator++() {
    ++at_;
    return *this;
  }
  DocArrayIterator operator++(int) { return DocArrayIterator(at_++); }
  const DocArrayIterator& operator--() {
    --at_;
    return *this;
  }
  void advance(std::ptrdiff_t n) { at_ += n; }

 private:
  const JsonDocument* at_;
};

class DocMemberIterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = DocMember;
  using difference_type = DocMember;
  using pointer = DocMember*;
  using reference = DocMember&;

  explicit DocMemberIterator(const JsonMember* at) : at_(at) {}
  DocMember operator*() const { return DocMember(at_->first.str(), DocAdapter(at_->second)); }
  valijson::adapters::DerefProxy<DocMember> operator->() const {
    return valijson::adapters::DerefProxy<DocMember>(**this);
  }
  bool operator==(const DocMemberIterator& other) const { return at_ == other.at_; }
  bool operator!=(const DocMemberIterator& other) const { return at_ != other.at_; }
  const DocMemberIterator& operator++() {
    ++at_;
    return *this;
  }
  DocMemberIterator operator++(int) { return DocMemberIterator(at_++); }
  const DocMemberIterator& operator--() {
    --at_;
    return *this;
  }

 private:
  const JsonMember* at_;
};

inline DocArrayIterator DocArray::begin() const { return DocArrayIterator(value_->as_array().data()); }
inline DocArrayIterator DocArray::end() const {
  return DocArrayIterator(value_->as_array().data() + value_->as_array().size());
}
inline DocMemberIterator DocObject::begin() const { return DocMemberIterator(value_->as_object().data()); }
inline DocMemberIterator DocObject::end() const {
  return DocMemberIterator(value_->as_object().data() + value_->as_object().size());
}
inline DocMemberIterator DocObject::find(const std::string& name) const {
  for (const JsonMember& m : value_->as_object())
    if (m.first == name) return DocMemberIterator(&m);
  return end();
}
inline bool DocFrozenValue::equalTo(const valijson::adapters::Adapter& other, bool strict) const {
  return DocAdapter(value_).equalTo(other, strict);
}

}  // namespace vantro::codec::valijson_support

template <>
struct valijson::adapters::AdapterTraits<vantro::codec::valijson_support::DocAdapter> {
  using DocumentType = vantro::codec::JsonDocument;
  static std::string adapterName() { return "VantroDocAdapter"; }
};
// NOLINTEND(readability-identifier-naming)
