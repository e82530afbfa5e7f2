#pragma once
// A libarchive reader that frees itself, and its error as text: for the users of vantro_libarchive_on_demand.
#include <archive.h>

#include <memory>
#include <string>

namespace vantro::common {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveCloser>;

// The reader's last error; "unknown error" when libarchive gave none.
inline std::string archive_error_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

}  // namespace vantro::common
