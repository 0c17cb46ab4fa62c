#pragma once
// Events for the listeners of local pages: which names an event may have, and
// the script that hands one event to a page's listeners.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fw::detail {

// Names are non-empty and made of letters, digits and "-", "/", ":", "_", so
// they can never smuggle script.
bool is_event_name(std::string_view name);

// The script, to run in the bridge's isolated world, that passes the detail
// {event, id, payload} as JSON text to `deliver`, the world's delivery
// function. Text that is not UTF-8 in the payload arrives as U+FFFD.
std::string delivery_script(std::string_view deliver, std::string_view event, uint64_t listener_id,
                            const nlohmann::json& payload);

}  // namespace fw::detail
