#pragma once
// HTML reduced to plain text for the model, without parsing a tree and without running anything.
//
// Four passes: script, style and comment blocks are removed (an unclosed one takes the rest of the text
// with it); tags are dropped, closing block tags and every br ending a line; the common character
// references are decoded once; lines are trimmed and empty ones dropped. A "<" that is not followed by
// a letter, "/", "!" or "?" starts no tag and stays text, as in a browser, so "if x < 5" keeps the rest
// of the page. Never fails.

#include <string>
#include <string_view>

namespace vantro::web_tools {

std::string strip_html(std::string_view html);

// The text without every `open`...`close` block, matched ASCII case-blind (both patterns lowercase); an
// open without its close drops everything from it to the end.
std::string remove_blocks(std::string_view text, std::string_view open, std::string_view close);

}  // namespace vantro::web_tools
