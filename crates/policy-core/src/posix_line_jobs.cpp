// Background jobs the line starts and ends itself: `npm run dev & sleep 5; curl …; kill %1`.
#include <algorithm>
#include <string_view>
#include <vector>

#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {
namespace {

// Signals that end a process that has not chosen to ignore them.
constexpr std::string_view kEndingSignals[] = {"TERM", "SIGTERM", "15", "KILL", "SIGKILL", "9",
                                               "INT",  "SIGINT",  "2",  "HUP",  "SIGHUP",  "1"};

bool ending_signal(std::string_view s) {
  return std::find(std::begin(kEndingSignals), std::end(kEndingSignals), s) != std::end(kEndingSignals);
}

enum class JobWord : std::uint8_t { none, last, first };

// $! is the last job started; %%, %+ the current one, which is the last while none has been stopped; %1 the
// first.
JobWord job_word(const Word& w) {
  if (w.parts.size() == 1 && w.parts[0].kind == WordPart::Kind::Param && w.parts[0].text == "!") return JobWord::last;
  const auto text = w.literal_text();
  if (text == "%%" || text == "%+") return JobWord::last;
  if (text == "%1") return JobWord::first;
  return JobWord::none;
}

// The jobs `kill [-SIGNAL | -s SIGNAL] JOB…` names, or none when it names anything else.
std::vector<JobWord> killed_job_words(const SimpleCommand& c) {
  const auto& w = c.words;
  if (w.size() < 2 || w[0].literal_text() != "kill" || !c.assignments.empty()) return {};
  std::size_t k = 1;
  if (const auto first = w[1].literal_text(); first == "-s" && w.size() > 3) {
    const auto signal = w[2].literal_text();
    if (!signal || !ending_signal(*signal)) return {};
    k = 3;
  } else if (first && first->starts_with('-')) {
    if (!ending_signal(first->substr(1))) return {};
    k = 2;
  }
  std::vector<JobWord> jobs;
  for (; k < w.size(); ++k) {
    const JobWord j = job_word(w[k]);
    if (j == JobWord::none) return {};
    jobs.push_back(j);
  }
  return jobs;
}

}  // namespace

// A job started at the top of the line and killed by a later command there, which names only jobs of the line:
// the line ends it itself (and the confined shell's supervisor ends whatever of it is left when the shell exits).
// %1 is taken only while the line has started one job, the numbers of later ones depending on which have ended.
void PosixAnalyzer::note_line_jobs(const std::vector<ShellNode>& nodes) {
  std::vector<const ShellNode*> started;
  bool counted = true;  // every job so far was started at the top, once
  for (const auto& node : nodes) {
    if (node.background) {
      if (node.kind != ShellNode::Kind::Command || node.in_compound) counted = false;
      started.push_back(&node);
      continue;
    }
    if (node.kind != ShellNode::Kind::Command || node.command.pipeline_stage || started.empty()) continue;
    const auto words = killed_job_words(node.command);
    if (words.empty()) continue;
    std::vector<const ShellNode*> ended;
    for (const JobWord w : words) {
      if (w == JobWord::first && !(counted && started.size() == 1)) break;
      if (w == JobWord::last && !counted) break;
      ended.push_back(w == JobWord::first ? started.front() : started.back());
    }
    if (ended.size() != words.size()) continue;
    job_kills_.push_back(&node.command);
    killed_jobs_.insert(killed_jobs_.end(), ended.begin(), ended.end());
  }
}

bool PosixAnalyzer::killed_by_line(const ShellNode& node) const {
  return std::find(killed_jobs_.begin(), killed_jobs_.end(), &node) != killed_jobs_.end();
}

bool PosixAnalyzer::kills_line_job(const SimpleCommand& command) {
  if (std::find(job_kills_.begin(), job_kills_.end(), &command) == job_kills_.end()) return false;
  push_exec("kill", command.words, false);
  auto& e = std::get<Exec>(out_.back());
  e.dynamic_args = false;
  e.known_form = true;
  return true;
}

}  // namespace vantro::policy_core
