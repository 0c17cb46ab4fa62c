#include "page_scripts.h"

#include <gtest/gtest.h>

namespace {

TEST(PageScripts, NavigationScriptForTheServiceUrl) {
  EXPECT_EQ(plimsar::navigation_script("http://127.0.0.1:18234/"),
            "window.location.replace(\"http://127.0.0.1:18234/\");");
}

TEST(PageScripts, ErrorScriptQuotesEveryCharacterOfTheMessage) {
  EXPECT_EQ(plimsar::startup_error_script("say \"no\" to C:\\path\nnext line"),
            "const el = document.getElementById('status'); if (el) { el.textContent = "
            "\"启动 Kestovar 失败。\\n\\nsay \\\"no\\\" to C:\\\\path\\nnext line\"; }");
}

TEST(PageScripts, BytesThatAreNotUtf8StillReachThePage) {
  // An operating-system reason may carry raw bytes; the page shows U+FFFD.
  const std::string script = plimsar::startup_error_script("bad \xFF byte");
  EXPECT_NE(script.find("bad \xEF\xBF\xBD byte"), std::string::npos) << script;
}

}  // namespace
