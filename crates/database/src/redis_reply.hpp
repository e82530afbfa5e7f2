#pragma once
// A Redis reply (RESP2, and the RESP3 types a server may send), as a tree or read straight into the JSON
// the db tool shows: the client hands each value to a sink as it parses it, so a large reply need not
// be built twice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/document.hpp"

namespace vantro::database {

struct RespValue {
  enum class Kind {
    Nil,
    Integer,
    Bulk,
    Simple,
    Error,
    Double,
    Boolean,
    BigNumber,
    Array,
    Set,
    Map,
    Attribute,
    Verbatim,
    Push
  };
  Kind kind = Kind::Nil;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::string text;              // bulk, simple, error, big number, verbatim text, push kind
  std::string format;            // verbatim: the three-letter format
  std::vector<RespValue> items;  // array, set, push data; map and attribute: key, value, key, value...
  std::vector<RespValue> data;   // attribute: the one value it annotates
};

// One value that holds no others. Its texts point into the reader's buffer: copy what is kept.
struct RespScalar {
  RespValue::Kind kind = RespValue::Kind::Nil;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::string_view text;
  std::string_view format;
};

// Receives a reply in reading order. An aggregate comes as begin, its `count` members, end; an
// attribute's members are followed by the one value it annotates, and a push's first member is its kind.
class RespSink {
 public:
  virtual ~RespSink() = default;
  virtual void scalar(const RespScalar& value) = 0;
  virtual void begin(RespValue::Kind kind, std::int64_t count) = 0;
  virtual void end() = 0;
  // The reply's first server error, at any depth, past any limit and in any place (a push's kind too).
  const std::optional<std::string>& server_error() const { return server_error_; }

 protected:
  void keep_error(const RespScalar& value);

 private:
  std::optional<std::string> server_error_;
};

// Builds the tree.
class RespTreeSink final : public RespSink {
 public:
  void scalar(const RespScalar& value) override;
  void begin(RespValue::Kind kind, std::int64_t count) override;
  void end() override;
  RespValue take() { return std::move(root_); }

 private:
  struct Open {
    RespValue value;
    std::int64_t count;
  };
  void deliver(RespValue value);
  std::vector<Open> open_;
  RespValue root_;
};

// Builds the JSON the tool shows: at most `limit` members of any aggregate, texts that are not UTF-8
// replaced.
class RespJsonSink final : public RespSink {
 public:
  explicit RespJsonSink(std::uint64_t limit) : limit_(limit) {}
  void scalar(const RespScalar& value) override;
  void begin(RespValue::Kind kind, std::int64_t count) override;
  void end() override;
  codec::JsonDocument take();
  // The members of a reply that is an array, a set or a map (a map's as key and value pairs); any other
  // reply as the one row.
  std::vector<codec::JsonDocument> take_rows();

 private:
  struct Open {
    RespValue::Kind kind = RespValue::Kind::Nil;
    std::int64_t count = 0;
    std::int64_t seen = 0;
    std::vector<codec::JsonDocument> items;
    codec::JsonDocument key;   // map and attribute: the key waiting for its value
    codec::JsonDocument data;  // attribute: the annotated value
    std::string push_kind;
  };
  void deliver(codec::JsonDocument value);
  std::uint64_t limit_;
  std::vector<Open> open_;
  codec::JsonDocument root_;
  std::optional<std::vector<codec::JsonDocument>> root_rows_;  // the root's members, when it has them
};

// Hands a tree to a sink as the client would have read it.
void replay(const RespValue& value, RespSink& sink);

codec::JsonDocument redis_value_to_json(const RespValue& reply, std::uint64_t limit);

}  // namespace vantro::database
