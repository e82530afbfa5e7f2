#pragma once
// An incremental reader of the server-sent events format (WHATWG HTML): UTF-8 with a leading BOM dropped,
// lines ended by CR, LF or CRLF, the data, id and event fields (retry and comments are read and ignored),
// an event dispatched at a blank line unless its data is empty, its type reset with each dispatch, and
// the last event id carried over to later events until an id field changes it; an id longer than
// kMaxEventId is ignored. A line, or the data of one event, longer than kMaxStreamEvent spends the reader.

#include <string>
#include <string_view>

namespace vantro::desktop::remote {

struct SseEvent {
  std::string data;
  std::string id;    // the last event id at dispatch
  std::string type;  // the event field's value; empty when it had none
};

class SseReader {
 public:
  // Reads the bytes and hands every dispatched event to `on_event`; false when the stream is not UTF-8 or
  // an event is too long (the reader is then spent, `failure` says why). `on_event` returning false stops
  // the reading there.
  template <class F>
  bool feed(std::string_view bytes, F&& on_event) {
    take(bytes);
    for (;;) {
      const Line got = next_line();
      if (got == Line::none) return true;
      if (got == Line::invalid) return false;
      if (line_.empty()) {
        if (!data_.empty()) {
          data_.pop_back();  // the newline after the last data line
          SseEvent event{std::move(data_), last_id_, std::move(type_)};
          data_.clear();
          type_.clear();
          if (!on_event(std::move(event))) return true;
        }
        data_.clear();
        type_.clear();
        continue;
      }
      if (!field(line_)) return false;
    }
  }
  const char* failure() const { return failure_; }

 private:
  enum class Line { none, line, invalid };
  void take(std::string_view bytes);
  Line next_line();
  bool field(std::string_view line);
  bool spend(const char* why);

  std::string pending_;  // undecoded bytes from `read_`: a partial character or line
  std::size_t read_ = 0;
  std::size_t scanned_ = 0;  // where the search for the line's end goes on
  const char* failure_ = nullptr;
  bool started_ = false;
  bool after_cr_ = false;
  std::string line_;
  std::string data_;
  std::string type_;
  std::string last_id_;
};

}  // namespace vantro::desktop::remote
