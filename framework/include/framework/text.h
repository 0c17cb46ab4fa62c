#pragma once
// Byte strings from the operating system (paths, pipes, command lines) are not
// always UTF-8; everything we show or compare as text goes through here.

#include <string>
#include <string_view>

namespace fw {

// Decodes `bytes` as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD (the same rule browsers and most runtimes use), so one bad byte costs
// one replacement character and the rest of the text survives unchanged.
std::string utf8_lossy(std::string_view bytes);

// `text` (any bytes, decoded as by utf8_lossy) made safe to place in HTML as
// element text or a quoted attribute value: markup in it stays text.
std::string html_text(std::string_view text);

}  // namespace fw
