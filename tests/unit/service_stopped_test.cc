#include "service_stopped.h"

#include <gtest/gtest.h>

#include <regex>

namespace service_stopped {

TEST(ServiceStopped, SaysHowTheServiceEndedAsTheTerminationLineDoes) {
  const struct {
    fw::Terminated end;
    const char* shown;
  } cases[] = {
      {{.code = 0, .signal = std::nullopt}, "Kestovar 服务已停止。\n\nexited: code=Some(0) signal=None"},
      {{.code = std::nullopt, .signal = 9}, "Kestovar 服务已停止。\n\nexited: code=None signal=Some(9)"},
  };
  for (const auto& c : cases) EXPECT_EQ(plimsar::service_stopped_text(c.end), c.shown);
}

TEST(ServiceStopped, ThePageCarriesItsTextAndItsButtonsAddressAsText) {
  const std::string page =
      plimsar::service_stopped_page({.code = 1, .signal = std::nullopt}, "plimsar://service-stopped/restart-\"><b>");
  EXPECT_NE(page.find("exited: code=Some(1) signal=None"), std::string::npos) << page;
  EXPECT_NE(page.find("action=\"plimsar://service-stopped/restart-&quot;&gt;&lt;b&gt;\""), std::string::npos) << page;
  EXPECT_NE(page.find(">重新启动</button>"), std::string::npos) << page;
  EXPECT_EQ(page.find("{{"), std::string::npos) << "a placeholder left: " << page;
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

// Whoever could name the button's address could restart the service from
// another page: each one is new, with 128 random bits.
TEST(ServiceStopped, EachRestartAddressIsNewAndUnguessable) {
  const std::regex form("plimsar://service-stopped/restart-[0-9a-f]{32}");
  const std::string first = plimsar::new_restart_address();
  const std::string second = plimsar::new_restart_address();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with(plimsar::service_stopped_address()));
}

}  // namespace service_stopped
