#include "load_failure.h"

#include <gtest/gtest.h>

namespace {

TEST(LoadFailure, OnlyTheShellsOwnPagesCountAsTheLoadingPage) {
  const struct {
    const char* shown;
    bool own;
  } cases[] = {
      {"plimsar://localhost/index.html", true},
      {"http://127.0.0.1:18234/", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"blob:http://127.0.0.1:18234/0f0e", false},
      {"plimsarx://localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(plimsar::shows_own_page(c.shown), c.own) << c.shown;
}

TEST(LoadFailure, TheAddressAndReasonReachOurPageOnlyAsText) {
  const fw::LoadFailure failure{.uri = "http://127.0.0.1:1/<img src=x onerror=alert(1)>",
                                .reason = "Connection \"refused\" & <b>gone</b>",
                                .shown_uri = "http://127.0.0.1:1/"};
  const std::string page = plimsar::load_failure_page(failure, "http://127.0.0.1:1/?a=1&b=\"2\"");
  EXPECT_EQ(page.find("<img"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << page;
  EXPECT_NE(page.find("?a=1&amp;b=&quot;2&quot;"), std::string::npos) << page;
}

}  // namespace
