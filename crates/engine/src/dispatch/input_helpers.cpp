#include "vantro/engine/submission_input.hpp"

#include <array>
#include <utility>

#include "vantro/common/overloaded.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::engine::dispatch {

namespace mp = transcript::message_part;

namespace {

bool blank(std::string_view text) { return common::is_unicode_blank(text); }

constexpr std::size_t kMaxKeptAttachmentNameChars = 180;

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kExtensions{{
    {"text/csv", "csv"},
    {"text/tab-separated-values", "tsv"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
}};

bool ascii_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_blank_part(const transcript::MessagePart& part) {
  return std::visit(common::Overloaded{
                        [](const mp::Text& p) { return blank(p.text); },
                        [](const mp::Skill& p) { return blank(p.name); },
                        [](const mp::SkillInvocation& p) { return blank(p.name); },
                        [](const mp::SkillUnload& p) { return blank(p.name); },
                        [](const mp::File& p) { return blank(p.path); },
                        [](const mp::Attachment& p) { return blank(p.object_id) || blank(p.name); },
                        [](const mp::SkillLoad& p) { return blank(p.name) || blank(p.revision) || blank(p.path); },
                        [](const mp::TaskUpdate&) { return false; },
                    },
                    static_cast<const transcript::MessagePart::variant&>(part));
}

bool is_runtime_only(const transcript::MessagePart& part) {
  return std::holds_alternative<mp::TaskUpdate>(part) || std::holds_alternative<mp::SkillLoad>(part) ||
         std::holds_alternative<mp::SkillInvocation>(part);
}

std::string sanitize_attachment_name(std::string_view name) {
  // One "_" per character, so multi-byte characters are walked by scalar value.
  std::string mapped;
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    std::size_t len = common::decode_utf8(name, i, cp);
    if (len == 0) len = 1;
    mapped += (len == 1 && ascii_safe(name[i])) ? name[i] : '_';
    i += len;
  }
  std::string out(trim_char(trim_char(mapped, '.'), '_'));
  if (out.size() > kMaxKeptAttachmentNameChars) out.resize(kMaxKeptAttachmentNameChars);
  if (out.empty()) out = "attachment";
  return out;
}

std::string name_with_extension(std::string_view name, std::string_view mime_type) {
  std::string_view last = name;
  if (auto slash = last.find_last_of('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  if (last == ".." || last.empty()) return std::string(name);
  if (last.find('.', 1) != std::string_view::npos) return std::string(name);
  for (const auto& [mime, extension] : kExtensions)
    if (mime == mime_type) return std::string(name) + "." + std::string(extension);
  return std::string(name);
}

}  // namespace vantro::engine::dispatch
