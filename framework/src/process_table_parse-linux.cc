/*
 * Turns the text of /proc/<pid>/environ, stat and status into single values, and returns nothing
 * when the text is not in the expected shape. stat lines are read from the last ')', because the
 * fields before it belong to a command name that may hold spaces and parentheses. status is
 * searched only at line starts for the Uid key.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "framework/process_table.h"

namespace fw {

std::optional<std::string> find_environment_value(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    const auto end = block.find('\0');
    const std::string_view entry = block.substr(0, end);
    // Entries are NUL-separated NAME=value pairs and the first match wins; PATHX does not match
    // PATH because '=' must follow the name directly.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<char> parse_stat_state(std::string_view stat) {
  const auto name_end = stat.rfind(')');
  // The state is the character right after ") ": in "12 (a) b) S 1" the last ')' comes before "
  // S", giving 'S'.
  if (name_end == std::string_view::npos || name_end + 2 >= stat.size() || stat[name_end + 1] != ' ') {
    return std::nullopt;
  }
  return stat[name_end + 2];
}

namespace {

// The numeric field `number` (counted from 1, as proc(5) does; 3 onwards) of
// a /proc/<pid>/stat line. Fields are counted after the command name's last
// ')', since the name may hold spaces and parentheses.
std::optional<uint64_t> stat_number(std::string_view stat, int number) {
  const auto name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);
  // Field 3 is the first after ')'; each pass skips the spaces and one field, so field 22 takes
  // nineteen passes.
  for (int field = 3; field < number; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space);
  }
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // The number must end the text or be followed by a space or newline.
  if (error != std::errc() || end == rest.data() || (end != rest.data() + rest.size() && *end != ' ' && *end != '\n')) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<uint64_t> parse_stat_start_time(std::string_view stat) { return stat_number(stat, 22); }

std::optional<uint32_t> parse_stat_parent(std::string_view stat) {
  const auto parent = stat_number(stat, 4);
  // Field 4, the parent pid, narrowed to 32 bits; a larger value counts as unparsable.
  if (!parent || *parent > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*parent);
}

std::optional<uint32_t> parse_status_real_user(std::string_view status) {
  // Looked for at the start of a line only: the "Name:" line holds a command
  // name the process chose itself.
  constexpr std::string_view kKey = "\nUid:";
  // The newline put in front lets a Uid line at the very start match too.
  const std::string text = "\n" + std::string(status);
  const auto key = text.find(kKey);
  if (key == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(key + kKey.size());
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  uint32_t value = 0;
  // The first number on the Uid line is the real user id; the effective, saved and file system ids
  // follow it.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || end == rest.data() || (end != rest.data() + rest.size() && *end != '\t' && *end != ' ' &&
                                                     *end != '\n')) {
    return std::nullopt;
  }
  return value;
}

}  // namespace fw
