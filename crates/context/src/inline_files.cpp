// Tool files, skill bodies and user-named files as content parts of the projected messages.

#include "vantro/context/inline_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "vantro/common/ascii.hpp"
#include "vantro/common/beneath.hpp"
#include "vantro/common/replace_all.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/context/image.hpp"
#include "file_prefetch.hpp"
#include "vantro/transcript/stored_entry.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/tool_api/tool_output.hpp"

namespace vantro::context {
namespace {

constexpr std::array<std::string_view, 4> kImageMimes = {"image/png", "image/jpeg", "image/gif", "image/webp"};

bool is_image_mime(std::string_view mime) {
  return std::find(kImageMimes.begin(), kImageMimes.end(), mime) != kImageMimes.end();
}

// Whether the line, in ASCII lower case, holds `tag` (lower case, starting with "<"); no copy of the line.
bool contains_ascii_lower(std::string_view line, std::string_view tag) {
  for (std::size_t at = line.find('<'); at != std::string_view::npos && line.size() - at >= tag.size();
       at = line.find('<', at + 1)) {
    std::size_t i = 0;
    while (i < tag.size() && common::ascii_lower(line[at + i]) == tag[i]) ++i;
    if (i == tag.size()) return true;
  }
  return false;
}

std::string unavailable_file(const transcript::ToolResultFile& file, const std::string& error) {
  telemetry::log(telemetry::Level::warn, "vantro::core",
                 fmt::format("tool file could not be loaded for context: {}", error), {{"object", file.object_id}});
  return "[file unavailable: stored object could not be read]";
}

// The opened object, or the error text of parsing the identifier or opening it.
std::expected<OpenedObject, std::string> open_file(const transcript::ToolResultFile& file, const ContextSources& io) {
  auto id = objects::ObjectId::from_str(file.object_id);
  if (!id) return std::unexpected(id.error().message());
  return io.open_object(*id);
}

transcript::ContentPart image_body(const transcript::ToolResultFile& file, const std::string& mime,
                                   const ContextSources& io) {
  if (io.images) {
    if (auto cached = io.images->find(file.object_id, mime)) return to_content_part(std::move(*cached));
  }
  auto opened = open_file(file, io);
  if (!opened) return transcript::TextPart{unavailable_file(file, opened.error())};
  PreparedImage image = prepare_image(std::move(*opened), mime);
  if (io.images && !is_read_failure(image)) io.images->insert(file.object_id, mime, image);
  return to_content_part(std::move(image));
}

std::string text_body(const transcript::ToolResultFile& file, const ContextSources& io, std::uint64_t& budget,
                      const FilePrefetch* prefetch) {
  const std::uint64_t limit = std::min(budget, kMaxFileTextBytes);
  const FetchedFile* fetched = prefetch ? prefetch->find(file.object_id) : nullptr;
  FetchedFile here;
  if (!fetched) {
    here = fetch_text_file(file.object_id, io, limit);
    fetched = &here;
  }
  if (!fetched->opened) return unavailable_file(file, fetched->error);
  // The stored size decides, not the declared one, so a large file is never read.
  if (fetched->size > limit) {
    return "[text file persisted; full content omitted because it exceeds the context file limit\u2014no partial "
           "content was substituted]";
  }
  if (!fetched->readable || common::first_invalid_utf8(fetched->bytes))
    return "[file persisted, but its declared text MIME is not valid UTF-8]";
  budget -= std::min<std::uint64_t>(budget, fetched->bytes.size());
  return escape_closing_lines(fetched->bytes, "</tool_file");
}

// Reads a file from disk as an object reader.
class FileReader : public objects::ObjectReader {
 public:
  explicit FileReader(common::UniqueFd fd) : fd_(std::move(fd)) {}
  std::expected<std::size_t, objects::ObjectError> read(std::span<char> out) override {
    for (;;) {
      ssize_t n = ::read(fd_.get(), out.data(), out.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(objects::ObjectError::io(errno));
    }
  }

 private:
  common::UniqueFd fd_;
};

// A user file is named by its resolved path, so no link on the way is followed: one planted or swapped in
// after the name was checked fails the open instead of leading out of the folders the name was checked against.
// Without O_NONBLOCK a pipe under the name would block here until a writer came, past any cancel.
std::expected<common::UniqueFd, std::string> open_without_links(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  common::UniqueFd base(::open(path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.valid()) return std::unexpected(std::strerror(errno));
  auto dir = common::open_beneath(base.get(), folder);
  if (!dir) return std::unexpected(std::strerror(dir.error().code.value()));
  common::UniqueFd fd(::openat(dir->get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) return std::unexpected(std::strerror(errno));
  return fd;
}

std::expected<OpenedObject, std::string> open_disk_file(const std::string& path) {
  auto opened = open_without_links(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  common::UniqueFd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
  return OpenedObject{std::make_unique<FileReader>(std::move(fd)), static_cast<std::uint64_t>(st.st_size)};
}

// The MIME type a user file's extension names, or "" for any other extension or none.
std::string_view image_mime_by_extension(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (name.empty() || name == ".." || dot == std::string_view::npos || dot == 0) return "";
  std::string_view ext = name.substr(dot + 1);
  if (common::first_invalid_utf8(ext)) return "";
  const std::string lower = common::ascii_lower(ext);
  if (lower == "png") return "image/png";
  if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
  if (lower == "gif") return "image/gif";
  if (lower == "webp") return "image/webp";
  return "";
}

// The folder of a skill file, with either separator, so stored Windows paths work too.
std::string skill_dir(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos) return "";
  if (slash == 0 || (slash > 0 && path[slash - 1] == ':')) return std::string(path.substr(0, slash + 1));
  return std::string(path.substr(0, slash));
}

}  // namespace

std::string escape_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_text_mime(std::string_view m) {
  static constexpr std::array<std::string_view, 9> kListed = {
      "image/svg+xml",    "application/xml",    "application/sql",     "application/json",      "application/yaml",
      "application/toml", "application/x-yaml", "application/ld+json", "application/javascript"};
  return m.starts_with("text/") || std::find(kListed.begin(), kListed.end(), m) != kListed.end() ||
         m.ends_with("+json") || m.ends_with("+xml");
}

std::string escape_closing_lines(std::string_view text, std::string_view closing_tag) {
  std::string out;
  // One more for the line end put after a last line without one, then taken off.
  out.reserve(text.size() + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (contains_ascii_lower(line, closing_tag)) {
      for (char c : line) c == '<' ? void(out += "&lt;") : void(out += c);
    } else {
      out += line;
    }
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if ((text.empty() || !text.ends_with('\n')) && !out.empty()) out.pop_back();
  return out;
}

std::vector<transcript::ContentPart> inline_tool_files(std::span<const transcript::ToolResultPart> results,
                                                       const ContextSources& io, const FilePrefetch* prefetch) {
  std::vector<transcript::ContentPart> parts;
  std::uint64_t budget = kRoundFileBudget;
  for (const transcript::ToolResultPart& result : results) {
    for (const transcript::ToolResultFile& file : result.files) {
      const std::string mime = tool_api::normalize_mime_type(file.mime_type);
      parts.push_back(transcript::TextPart{fmt::format(R"(<tool_file call="{}" name="{}" mime="{}" bytes="{}">)",
                                                       escape_attribute(result.call_id), escape_attribute(file.name),
                                                       escape_attribute(mime), file.bytes)});
      if (is_image_mime(mime)) {
        parts.push_back(image_body(file, mime, io));
      } else if (is_text_mime(mime) && budget > 0) {
        parts.push_back(transcript::TextPart{text_body(file, io, budget, prefetch)});
      } else if (is_text_mime(mime)) {
        parts.push_back(
            transcript::TextPart{"[file persisted; text omitted because the tool-file context budget is full]"});
      } else {
        parts.push_back(
            transcript::TextPart{"[binary file persisted; this MIME is not directly representable in model context]"});
      }
      parts.push_back(transcript::TextPart{"</tool_file>"});
    }
  }
  return parts;
}

std::expected<transcript::ContentPart, transcript::CoreError> prepare_skill_body(const store::StoredEntry& entry,
                                                                                 const codec::JsonDocument& data,
                                                                                 const ContextSources& io) {
  const std::string id = entry.entry_id.to_string();
  auto part = transcript::MessagePart::deserialize(data);
  if (!part) {
    return std::unexpected(transcript::CoreError::context_corrupt(
        fmt::format("skill load entry {} has unreadable data: {}", id, part.error().message())));
  }
  const auto* load = std::get_if<transcript::message_part::SkillLoad>(&*part);
  if (!load) {
    return std::unexpected(transcript::CoreError::context_corrupt(
        fmt::format("skill load entry {} does not contain a skill_load part", id)));
  }
  auto body_id = objects::ObjectId::from_str(load->body_object);
  if (!body_id) return std::unexpected(transcript::CoreError::object(body_id.error().message()));
  const bool retained = std::any_of(entry.objects.begin(), entry.objects.end(), [&](const store::EntryObject& o) {
    return o.role == transcript::ObjectRole::Skill && o.object_id == *body_id;
  });
  if (!retained) {
    return std::unexpected(
        transcript::CoreError::context_corrupt(fmt::format("skill load entry {} does not retain its body object", id)));
  }
  auto opened = io.open_object(*body_id);
  if (!opened) return std::unexpected(transcript::CoreError::object(opened.error()));
  auto body = read_object_bytes(*opened);
  if (!body) return std::unexpected(std::move(body.error()));
  if (auto bad = common::first_invalid_utf8(*body)) {
    return std::unexpected(transcript::CoreError::context_corrupt(
        fmt::format("skill load entry {} has a non-UTF-8 body: invalid utf-8 sequence at byte {}", id, *bad)));
  }
  *body = common::replace_all(*body, "${SKILL_DIR}", skill_dir(load->path));
  *body = common::replace_all(*body, "${SESSION_ID}", entry.session_id.to_string());
  const std::string escaped = escape_closing_lines(*body, "</skill_load");
  std::optional<std::vector<std::string>> unsupported;
  if (!load->unsupported.empty()) unsupported = load->unsupported;
  return transcript::skill_load_text(load->name, load->revision, escaped, load->path, load->loaded_by, unsupported);
}

std::expected<std::vector<transcript::ContentPart>, transcript::CoreError> project_user_file(
    const transcript::MessagePart& part) {
  const auto* file = std::get_if<transcript::message_part::File>(&part);
  if (!file) return std::unexpected(transcript::CoreError::invalid_state("project_user_file received a non-file part"));
  const std::string path = escape_attribute(file->path);
  std::vector<transcript::ContentPart> parts{transcript::TextPart{"<file path=\"" + path + "\" />"}};
  const std::string_view mime = image_mime_by_extension(file->path);
  if (mime.empty()) return parts;
  auto opened = open_disk_file(file->path);
  if (!opened) {
    parts.push_back(transcript::TextPart{fmt::format("[attached image unavailable at {}: {}]", path, opened.error())});
    return parts;
  }
  parts.push_back(to_content_part(prepare_image(std::move(*opened), mime)));
  return parts;
}

}  // namespace vantro::context
