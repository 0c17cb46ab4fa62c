#pragma once

#include <cstdint>

namespace plimsar::test {

// A loopback port on which nothing listens right now (bound to port 0, read, closed).
uint16_t unused_port();

}  // namespace plimsar::test
