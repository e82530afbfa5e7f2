// Whole-program timing of data_analyze's row scan: profile and aggregate of a generated CSV (1 GB by
// default) beside a plain single-pass reader of the same file that splits lines and fields and parses the
// numbers, and beside Debian's pandas (read_csv and describe) when python3-pandas is installed. Then workbooks made
// by the tool's own XLSX export: one of about 100 MB (past the 2,000,000-cell cap, so the tool refuses it;
// the figures show what the refusal costs) and one at the cap, each beside pandas' read_excel (openpyxl).
// Each run is a child process, so its peak resident memory is its own.
//   data_analysis_bench [megabytes] [folder] [runs]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "vantro/data_analysis/analysis.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace {

namespace da = vantro::data_analysis;

void generate(const std::filesystem::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "id,region,amount,qty,note\n";
  const char* regions[] = {"north", "south", "east", "west", "centre"};
  std::uint64_t written = 0;
  std::uint64_t state = 88172645463325252ULL;
  std::string line;
  for (std::uint64_t id = 1; written < bytes; ++id) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    line = std::to_string(id) + ',' + regions[state % 5] + ',' + std::to_string(state % 100000) + '.' +
           std::to_string(state % 100) + ',' + std::to_string(state % 1000) + ",item " + std::to_string(state % 997) +
           '\n';
    out << line;
    written += line.size();
  }
}

// The peer: one pass, fields split on commas, numbers of the amount and qty columns parsed and summed.
int plain_reader(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 1;
  std::vector<char> buf(1 << 20);
  std::string carry;
  double amount = 0;
  double qty = 0;
  std::uint64_t rows = 0;
  auto line = [&](std::string_view l) {
    if (rows++ == 0) return;
    std::size_t field = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= l.size(); ++i) {
      if (i < l.size() && l[i] != ',') continue;
      double v = 0;
      if (field == 2 || field == 3) {
        std::from_chars(l.data() + start, l.data() + i, v);
        (field == 2 ? amount : qty) += v;
      }
      ++field;
      start = i + 1;
    }
  };
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) {
    std::string_view chunk(buf.data(), n);
    std::size_t from = 0;
    for (std::size_t nl; (nl = chunk.find('\n', from)) != std::string_view::npos; from = nl + 1) {
      if (!carry.empty()) {
        carry.append(chunk.substr(from, nl - from));
        line(carry);
        carry.clear();
      } else {
        line(chunk.substr(from, nl - from));
      }
    }
    carry.append(chunk.substr(from));
  }
  std::fclose(f);
  std::printf("    plain: %llu rows, amount %.0f, qty %.0f\n", static_cast<unsigned long long>(rows - 1), amount, qty);
  return 0;
}

int analysis(const std::filesystem::path& path, const std::string& request) {
  auto args = vantro::tool_api::parse_tool_args<da::Args>(request);
  if (!args) return 2;
  args->path = path.string();
  auto out = da::run_analysis(*args, path, path.string() + ".out", {}, nullptr);
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().c_str());
    return 1;
  }
  return 0;
}

// pandas on the same file: read it whole, then describe every column (pandas' profile).
int pandas(const std::filesystem::path& path, bool excel) {
  const char* script = excel ? "import sys, pandas as pd\n"
                               "df = pd.read_excel(sys.argv[1], engine='openpyxl')\n"
                               "d = df.describe(include='all')\n"
                               "print('    pandas:', len(df), 'rows', len(d.columns), 'columns')\n"
                             : "import sys, pandas as pd\n"
                               "df = pd.read_csv(sys.argv[1])\n"
                               "d = df.describe(include='all')\n"
                               "print('    pandas:', len(df), 'rows', len(d.columns), 'columns')\n";
  std::fflush(stdout);
  ::execl("/usr/bin/python3", "python3", "-c", script, path.c_str(), static_cast<char*>(nullptr));
  return 127;
}

bool pandas_installed(bool excel) {
  return std::system(excel ? "/usr/bin/python3 -c 'import pandas, openpyxl' 2>/dev/null"
                           : "/usr/bin/python3 -c 'import pandas' 2>/dev/null") == 0;
}

// A CSV of `rows` rows of `columns` number columns, exported by the tool as XLSX; the CSV is removed.
bool make_workbook(const std::filesystem::path& xlsx, std::uint64_t rows, int columns) {
  const auto csv = xlsx.string() + ".csv";
  {
    std::ofstream out(csv, std::ios::binary);
    for (int c = 0; c < columns; ++c) out << (c ? ",c" : "c") << c;
    out << '\n';
    std::uint64_t state = 88172645463325252ULL;
    for (std::uint64_t r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        out << (c ? "," : "") << state % 1000000 << '.' << state % 100;
      }
      out << '\n';
    }
  }
  auto args =
      vantro::tool_api::parse_tool_args<da::Args>(R"({"operation":"transform","path":"x","output_format":"xlsx"})");
  const bool ok = args && da::run_analysis(*args, csv, xlsx, {}, nullptr).has_value();
  std::filesystem::remove(csv);
  return ok;
}

struct Run {
  double secs = 0;
  double cpu = 0;
  double rss_mb = 0;
  int exit = 0;
};

Run run_child(const std::function<int()>& body) {
  std::fflush(stdout);  // a forked child must not print the parent's buffered lines again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // CPU time beside the wall clock: on a shared machine the wall clock also counts waiting for a core.
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// `runs` children; the median of their times and the largest peak.
void measure(const char* label, const std::function<int()>& body, int runs) {
  std::vector<Run> all;
  for (int i = 0; i < runs; ++i) all.push_back(run_child(body));
  auto median = [&](double Run::*field) {
    std::vector<double> v;
    for (const Run& r : all) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double rss = 0;
  for (const Run& r : all) rss = std::max(rss, r.rss_mb);
  std::printf("%-10s %8.2f s   cpu %8.2f s   peak RSS %6.1f MB   exit %d   (median of %d)\n", label, median(&Run::secs),
              median(&Run::cpu), rss, all.back().exit, runs);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::filesystem::path dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
  // The tool's runs are repeated; the peers' (minutes for a workbook) run once.
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const auto path = dir / "vantro-data-analysis-bench.csv";
  std::printf("generating %llu MB at %s\n", static_cast<unsigned long long>(megabytes), path.c_str());
  generate(path, megabytes << 20);
  measure(
      "plain", [&] { return plain_reader(path); }, runs);
  measure(
      "profile", [&] { return analysis(path, R"({"operation":"profile","path":"x"})"); }, runs);
  measure(
      "aggregate",
      [&] {
        return analysis(path, R"({"operation":"aggregate","path":"x","group_by":["region"],)"
                              R"("aggregations":[{"function":"sum","column":"amount"},{"function":"count"}]})");
      },
      runs);
  if (pandas_installed(false))
    measure(
        "pandas", [&] { return pandas(path, false); }, 1);
  std::filesystem::remove(path);

  // 1,048,575 rows of 14 numbers make about 100 MB of workbook; 199,999 rows of 10 and the header are the
  // cell cap.
  struct Book {
    const char* name;
    std::uint64_t rows;
    int columns;
  };
  const Book books[] = {{"big.xlsx", 1048575, 14}, {"cap.xlsx", 199999, 10}};
  for (const auto& [name, rows, columns] : books) {
    const auto xlsx = dir / (std::string("vantro-data-analysis-bench-") + name);
    if (!make_workbook(xlsx, rows, columns)) {
      std::printf("cannot make %s\n", xlsx.c_str());
      continue;
    }
    std::printf("%s: %llu rows of %d numbers, %.1f MB\n", name, static_cast<unsigned long long>(rows), columns,
                static_cast<double>(std::filesystem::file_size(xlsx)) / (1 << 20));
    measure(
        "profile", [&] { return analysis(xlsx, R"({"operation":"profile","path":"x"})"); }, runs);
    if (pandas_installed(true))
      measure(
          "pandas", [&] { return pandas(xlsx, true); }, 1);
    std::filesystem::remove(xlsx);
  }
  return 0;
}
