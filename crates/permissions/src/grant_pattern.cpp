// The text of a grant: which shell calls can be granted, and the literal pattern that matches
// exactly the approved command.
#include <string>

#include "vantro/codec/parse.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/permissions/grants.hpp"
#include "vantro/policy_core/rules.hpp"

namespace vantro::permissions {
namespace {

using policy_core::RedirectOp;
using policy_core::Word;

std::string quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::optional<std::string> quoted_word(const Word& w) {
  auto text = w.literal_text();
  if (!text) return std::nullopt;
  return quote(*text);
}

std::optional<std::string_view> redirect_text(RedirectOp op) {
  switch (op) {
    case RedirectOp::In: return "<";
    case RedirectOp::Out: return ">";
    case RedirectOp::Append: return ">>";
    case RedirectOp::HereString: return "<<<";
    case RedirectOp::DupIn: return "<&";
    case RedirectOp::DupOut: return ">&";
    case RedirectOp::ReadWrite: return "<>";
    case RedirectOp::Heredoc: return std::nullopt;  // the body is not part of a one-line pattern
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> literal_grant_pattern(std::string_view command) {
  auto commands = policy_core::parse_simple_commands(command);
  if (!commands || commands->size() != 1) return std::nullopt;
  const auto& c = (*commands)[0];
  if (c.words.empty()) return std::nullopt;
  std::string out;
  auto add = [&](const std::string& piece) {
    if (!out.empty()) out += ' ';
    out += piece;
  };
  for (const auto& a : c.assignments) {
    auto value = quoted_word(a.value);
    if (!value) return std::nullopt;
    add(a.name + "=" + *value);
  }
  for (const auto& w : c.words) {
    auto q = quoted_word(w);
    if (!q) return std::nullopt;
    add(*q);
  }
  for (const auto& r : c.redirects) {
    auto op = redirect_text(r.op);
    if (!op || !r.target) return std::nullopt;
    auto target = quoted_word(*r.target);
    if (!target) return std::nullopt;
    add((r.fd ? std::to_string(*r.fd) : std::string()) + std::string(*op) + " " + *target);
  }
  return out;
}

std::optional<std::string> grant_preview(std::string_view tool, std::string_view args) {
  if (tool != "shell") return std::nullopt;
  codec::JsonDocument doc;
  codec::RecordReadError error;
  if (!codec::parse_json(args, doc, error) || !doc.is_object()) return std::nullopt;
  const auto* command = doc.find("command");
  if (!command || !command->is_string()) return std::nullopt;
  const std::string trimmed(common::trim_unicode_white_space(command->as_string()));
  if (trimmed.empty()) return std::nullopt;
  for (std::string_view joiner : {"&&", "||", ";", "|"})
    if (trimmed.find(joiner) != std::string::npos) return std::nullopt;
  if (!literal_grant_pattern(trimmed)) return std::nullopt;
  return trimmed;
}

}  // namespace vantro::permissions
