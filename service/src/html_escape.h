#pragma once

#include <string>
#include <string_view>

namespace kestovar {

// `text` with & < > " ' replaced by their character references, safe both
// between tags and inside quoted attribute values.
std::string html_escape(std::string_view text);

}  // namespace kestovar
