// The HTML context reader of the context-aware auto-escaping: follows the
// bytes written to the page through a small tokenizer of the markup (tags,
// attributes and their quoting, a URL attribute up to its scheme, a refresh
// meta's content, comments, the raw text of script, style,
// title, textarea and similar elements) and of script text (strings,
// template literals, comments, regular expressions), keeping its state in an
// HtmlState record. It never fails: any bytes move it to some state.
#pragma once
#include <cstddef>

#include "base/html_state.h"

namespace quib {

// The state at the start of a page: element text.
void html_reset(HtmlState* s);
// Moves the state over `length` bytes of page text.
void html_feed(HtmlState* s, const char* text, size_t length);
// The kind of raw-text element open: 0 none, else one of the RAW_* below.
constexpr int RAW_SCRIPT = 1, RAW_STYLE = 2, RAW_TEXT = 3;
int html_raw_kind(const HtmlState* s);

}  // namespace quib
