#pragma once
// Argument records of the file tools.

#include <cstdint>
#include <optional>
#include <string>

#include "vantro/codec/describe.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api::file {

namespace read_file {
struct Args {
  std::string path;
  std::optional<uint64_t> start_line;  // 1-based, inclusive; the reader checks no range
  std::optional<uint64_t> end_line;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("path", &Args::path),
                      nullable("start_line", &Args::start_line).width_name(kWordSize),
                      nullable("end_line", &Args::end_line).width_name(kWordSize));
}
}  // namespace read_file

namespace write_file {
struct Args {
  std::string path;
  std::string content;
  bool append = false;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("path", &Args::path), required("content", &Args::content),
                      defaulted("append", &Args::append));
}
}  // namespace write_file

namespace edit {
struct Args {
  std::string path;
  std::string old_string;
  std::string new_string;
  bool allow_multiple = false;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("path", &Args::path), required("old_string", &Args::old_string),
                      required("new_string", &Args::new_string), defaulted("allow_multiple", &Args::allow_multiple));
}
}  // namespace edit

// copy_file and move_file take the same record.
namespace copy_file {
struct Args {
  std::string path;
  std::string to;
  bool overwrite = false;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("path", &Args::path), required("to", &Args::to),
                      defaulted("overwrite", &Args::overwrite));
}
}  // namespace copy_file

namespace move_file {
using Args = copy_file::Args;
}  // namespace move_file

namespace delete_file {
struct Args {
  std::string path;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("path", &Args::path));
}
}  // namespace delete_file

}  // namespace vantro::tool_api::file
