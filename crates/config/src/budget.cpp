#include "vantro/config/budget.hpp"

#include <algorithm>
#include <system_error>

#include "config_files.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/codec/yaml.hpp"

namespace vantro::config {

constexpr auto describe(codec::tag_t<BudgetAction>) {
  return codec::unit_enum<BudgetAction>("BudgetAction", "ask", "stop", "warn");
}
constexpr auto describe(codec::tag_t<BudgetWindow>) {
  using namespace codec;
  return record<BudgetWindow>("BudgetWindow", required("amount", &BudgetWindow::amount),
                              required("hours", &BudgetWindow::hours))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<BudgetConfig>) {
  using namespace codec;
  using B = BudgetConfig;
  return record<B>("BudgetConfig", nullable("per_turn", &B::per_turn), nullable("per_session", &B::per_session),
                   nullable("per_task", &B::per_task), nullable("window", &B::window),
                   defaulted("on_exceeded", &B::on_exceeded))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<BudgetDocument>) {
  using namespace codec;
  return record<BudgetDocument>("BudgetDocument", nullable("budget", &BudgetDocument::budget));
}

namespace {

int strictness(BudgetAction action) {
  switch (action) {
    case BudgetAction::Warn: return 0;
    case BudgetAction::Ask: return 1;
    case BudgetAction::Stop: return 2;
  }
  return 1;
}

// Only blank lines and comments: not even an empty document.
bool holds_no_document(std::string_view text) {
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    const auto first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != '#') return false;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return true;
}

void take_smaller(std::optional<double>& into, const std::optional<double>& other) {
  if (other && (!into || *other < *into)) into = other;
}

}  // namespace

MergedBudget load_budget(const std::vector<std::filesystem::path>& paths) {
  MergedBudget out;
  bool first = true;
  for (const auto& path : paths) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec) continue;
    auto text = detail::read_text_file(path);
    if (!text || !*text) {
      const std::string error = text ? "not found" : text.error().message();
      out.warnings.push_back("读不了 " + path.string() + "：" + error + "（预算未生效）");
      continue;
    }
    // An empty file holds no document at all, which is not the same as one without a budget.
    if (holds_no_document(**text)) {
      out.warnings.push_back(path.string() + " 里的 budget 分区读不了：EOF while parsing a value");
      continue;
    }
    auto document = codec::read_yaml<BudgetDocument>(**text);
    if (!document) {
      out.warnings.push_back(path.string() + " 里的 budget 分区读不了：" + document.error().message());
      continue;
    }
    if (!document->budget) continue;
    const BudgetConfig& section = *document->budget;
    const SpendingBudget limits{section.per_turn, section.per_session, section.per_task, section.window};
    if (auto problem = validate_budget(limits)) {
      out.warnings.push_back(path.string() + " 里的 budget 无效：" + *problem);
      continue;
    }
    take_smaller(out.per_turn, section.per_turn);
    take_smaller(out.per_session, section.per_session);
    take_smaller(out.per_task, section.per_task);
    if (section.window) out.windows.push_back(*section.window);
    if (first || strictness(section.on_exceeded) > strictness(out.on_exceeded)) out.on_exceeded = section.on_exceeded;
    first = false;
  }
  return out;
}

}  // namespace vantro::config
