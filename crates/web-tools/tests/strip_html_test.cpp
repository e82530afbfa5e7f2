// strip_html over its edge list: blocks, tags and line ends, a "<" that starts no tag, character
// references and their window, and line tidying.

#include <gtest/gtest.h>

#include "vantro/web_tools/strip_html.hpp"

namespace vantro::web_tools {
namespace {

TEST(StripHtml, EdgeList) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<p>One</p><p>Two</p>", "One\nTwo"},
      {"<p>One<p>Two", "OneTwo"},
      {"a<br>b<BR>c", "a\nbc"},
      {"a<br/>b<br class=\"x\">c</br>d", "a\nb\nc\nd"},
      {"a<br\n>b", "ab"},
      {"a</div >b", "a\nb"},
      {"a</ div>b", "ab"},
      {"x<script>if (a < b) alert(1)</script>y", "xy"},
      {"x<SCRIPT type=\"t\">1</ScRiPt>y", "xy"},
      {"x<scripts>gone</script>y", "xy"},
      {"before<!-- unclosed", "before"},
      {"a<style>p{}", "a"},
      {"a<!-->b", "ab"},
      {"a<!--->b", "ab"},
      // A "<" that starts no tag is text, and the rest of the page stays.
      {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
      {"if x < 5 then <b>bold</b> stays", "if x < 5 then bold stays"},
      {"a <", "a <"},
      {"a <3 b", "a <3 b"},
      {"tail <b", "tail"},
      {"Fish &amp; Chips", "Fish & Chips"},
      {"&AMP;", "&"},
      {"&#65;&#x41;&#X41;&#+65;", "AAAA"},
      {"&#169;", "\u00a9"},
      {"&copy; &#xD800; a & b;", "&copy; &#xD800; a & b;"},
      {"&#000000065;", "A"},
      {"&#0000000065;", "&#0000000065;"},
      {"&#; &#x; &#-65; &#+; &#6a;", "&#; &#x; &#-65; &#+; &#6a;"},
      {"&#x110000; &#4294967296;", "&#x110000; &#4294967296;"},
      {"&amp;lt;", "&lt;"},
      {"&lt;b&gt;", "<b>"},
      {"&nbsp;&nbsp;Hello&nbsp;", "Hello"},
      {"&ndash;&mdash;&hellip;&quot;&apos;&#39;", "\u2013\u2014\u2026\"''"},
      {"  \n\n   indented  \r\n\t\n last ", "indented\nlast"},
      {"<div><span></span></div>", ""},
      {"\u00e9&\u00e9\u00e9\u00e9\u00e9\u00e9;", "\u00e9&\u00e9\u00e9\u00e9\u00e9\u00e9;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(strip_html(c.html), c.text);
  }
}

TEST(StripHtml, RemoveBlocksKeepsTextBetweenAndDropsAnUnclosedTail) {
  EXPECT_EQ(remove_blocks("a<Script>1</script>b<script>2", "<script", "</script>"), "ab");
  EXPECT_EQ(remove_blocks("plain", "<style", "</style>"), "plain");
}

}  // namespace
}  // namespace vantro::web_tools
