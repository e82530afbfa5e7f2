// strip_html on a page at web_fetch's body limit (256 KiB of markup, references and a script block),
// beside copying the same bytes (the floor: every byte must be read once).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "vantro/web_tools/strip_html.hpp"

namespace {

std::string page() {
  std::string out = "<html><head><style>p{color:red}</style><script>if (a < b) x();</script></head><body>";
  while (out.size() < 262144)
    out += "<div class=\"row\"><p>Fish &amp; Chips &mdash; 1 < 2 &#169;</p><br><a href=\"/x\">link</a></div>\n";
  return out + "</body></html>";
}

void BM_StripHtmlPage(benchmark::State& state) {
  const std::string html = page();
  for (auto _ : state) {
    std::string text = vantro::web_tools::strip_html(html);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_StripHtmlPage);

void BM_CopyPage(benchmark::State& state) {
  const std::string html = page();
  std::string copy(html.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), html.data(), html.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_CopyPage);

}  // namespace
