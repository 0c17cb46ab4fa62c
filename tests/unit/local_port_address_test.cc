#include "local_port_address.h"

#include <gtest/gtest.h>

namespace fw::detail {
namespace {

// Every way a page can name port 5000 of this machine is refused; other
// machines, other ports and addresses that reach no server are not.
TEST(LocalPortAddress, EveryNameOfThisMachinesPortIsRecognised) {
  const struct {
    const char* uri;
    bool local_port;
  } cases[] = {
      {"http://127.0.0.1:5000/", true},
      {"http://127.0.0.1:5000", true},
      {"HTTP://127.0.0.1:5000/api/healthz?x=1#y", true},
      {"https://127.0.0.1:5000/", true},
      {"ws://127.0.0.1:5000/socket", true},
      {"http://localhost:5000/", true},
      {"http://LocalHost:5000/", true},
      {"http://app.localhost:5000/", true},
      {"http://127.1.2.3:5000/", true},
      {"http://0.0.0.0:5000/", true},
      {"http://[::1]:5000/", true},
      {"http://[::]:5000/", true},
      {"http://[::ffff:7f00:1]:5000/", true},
      {"http://[::ffff:127.0.0.1]:5000/", true},
      {"http://user:secret@127.0.0.1:5000/", true},
      {"http://127.0.0.1:5001/", false},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:500/", false},
      {"http://localhost:80/", false},
      {"http://192.168.1.5:5000/", false},
      {"http://[2001:db8::1]:5000/", false},
      {"http://[::2]:5000/", false},
      {"http://localhost.example.com:5000/", false},
      {"http://127.0.0.1@example.com:5000/", false},
      {"plimsar://localhost/index.html", false},
      {"file:///tmp/5000", false},
      {"about:blank", false},
      {"http://127.0.0.1:5000x/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(addresses_local_port(c.uri, 5000), c.local_port) << c.uri;
}

// The port a scheme implies counts as written.
TEST(LocalPortAddress, TheSchemesDefaultPortCounts) {
  EXPECT_TRUE(addresses_local_port("http://127.0.0.1/", 80));
  EXPECT_TRUE(addresses_local_port("https://localhost/", 443));
  EXPECT_FALSE(addresses_local_port("https://localhost/", 80));
}

}  // namespace
}  // namespace fw::detail
