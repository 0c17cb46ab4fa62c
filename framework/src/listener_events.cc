#include "listener_events.h"

namespace fw::detail {

bool is_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string delivery_script(std::string_view deliver, std::string_view event, uint64_t listener_id,
                            const nlohmann::json& payload) {
  const nlohmann::json detail = {{"event", event}, {"id", listener_id}, {"payload", payload}};
  // The detail travels as JSON text inside a JSON string literal, which is
  // also a valid script string literal.
  const nlohmann::json text = detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "window." + std::string(deliver) + "(" + text.dump() + ")";
}

}  // namespace fw::detail
