#pragma once
// What the window shows once the service has ended while its page was shown:
// how it ended, and a button that starts it again.

#include <string>
#include <string_view>

#include "framework/event_stream.h"

namespace plimsar {

// "Kestovar 服务已停止。", a blank line, and the end as the forwarded
// termination line gives it ("exited: code=Some(0) signal=None").
std::string service_stopped_text(const fw::Terminated& end);

// The page: that text, and a button whose form goes to `restart_address`.
std::string service_stopped_page(const fw::Terminated& end, std::string_view restart_address);

// The address the page is shown at.
std::string service_stopped_address();

// A restart address of the page that no one can guess: whoever could name it
// could restart the service from another page.
std::string new_restart_address();

}  // namespace plimsar
