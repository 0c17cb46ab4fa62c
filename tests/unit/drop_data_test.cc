#include "drop_data.h"

#include <gtest/gtest.h>

namespace fw::detail {
namespace {

TEST(DropData, OnlyFileAddressesReachThePageAsLinks) {
  const struct {
    std::string uri;
    bool kept;
  } cases[] = {
      {"file:///home/user/report.pdf", true},
      {"FILE:///home/user/Report.PDF", true},
      {"File:/tmp/x", true},
      {"javascript:fetch('/pwned')", false},
      {"JavaScript:alert(1)", false},
      {"plimsar://localhost/index.html", false},
      {"http://127.0.0.1:8000/", false},
      {"https://example.invalid/", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"filex:///tmp", false},
      {"fil", false},
      {"", false},
      {" file:///tmp/leading-space", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_file_address(c.uri), c.kept) << c.uri;
  }
  EXPECT_EQ(file_addresses_only({"javascript:x", "file:///a", "http://h/", "file:///b"}),
            (std::vector<std::string>{"file:///a", "file:///b"}));
  EXPECT_TRUE(file_addresses_only({"javascript:x"}).empty());
}

}  // namespace
}  // namespace fw::detail
