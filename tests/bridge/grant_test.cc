// The compiled-in grant in its resolved form, and the admission check over it.

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "framework/bridge.h"
#include "permissions.h"

namespace {

// Walks every entry of the resolved grant. Each key must have the form family|operation, each
// entry must be for local content in the window main only, with no webviews, and only spawn may
// carry a scope. Families are tallied from the key, so a misplaced operation changes a count even
// when the total stays 94.
TEST(Grant, NinetyFourOperationsForLocalContentInMainOnly) {
  const fw::Grant grant = plimsar::permission_grant();
  ASSERT_EQ(grant.operations.size(), 94u);

  std::map<std::string, int> per_family;
  // Both halves allow only lowercase letters and underscores, with exactly one bar. A key like
  // "Window|close" or "a|b|c" fails the match, is reported by name and is skipped, so it is not
  // tallied.
  const std::regex key("([a-z_]+)\\|[a-z_]+");
  for (const auto& [name, entry] : grant.operations) {
    std::smatch match;
    const bool named = std::regex_match(name, match, key);
    EXPECT_TRUE(named) << name;
    if (!named) continue;
    ++per_family[match[1]];
    EXPECT_EQ(entry.content, fw::ContentKind::Local) << name;
    EXPECT_EQ(entry.windows, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(entry.webviews.empty()) << name;
    if (name == "child_process|spawn") {
      // Spawn's scope is index 0 into grant.scopes, the single scope the next test checks.
      EXPECT_EQ(entry.scope, std::optional<std::size_t>(0));
    } else {
      EXPECT_FALSE(entry.scope) << name;
    }
  }
  // The counts add up to the asserted total: 8+4+5+22+8+1+12+4+28+2 = 94.
  EXPECT_EQ(per_family, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                     {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4},
                                                     {"window", 28}, {"child_process", 2}}));
  // The two child_process entries are therefore spawn and kill, and the listed neighbours must
  // stay absent.
  EXPECT_TRUE(grant.operations.contains("child_process|kill"));
  for (const char* refused : {"child_process|execute", "child_process|stdin_write", "child_process|open"}) {
    EXPECT_FALSE(grant.operations.contains(refused)) << refused;
  }
}

TEST(Grant, SpawnScopeAllowsTheSidecarByBothNames) {
  const fw::Grant grant = plimsar::permission_grant();
  ASSERT_EQ(grant.scopes.size(), 1u);
  // The same program is allowed under its bare name and with the binaries/ prefix; both entries
  // require sidecar to be true and permit arguments.
  const auto expected = std::vector<fw::ScopeValue>{
      {{"name", "kestovar_sidecar"}, {"sidecar", true}, {"args", true}},
      {{"name", "binaries/kestovar_sidecar"}, {"sidecar", true}, {"args", true}},
  };
  EXPECT_EQ(grant.scopes[0].allow, expected);
  EXPECT_TRUE(grant.scopes[0].deny.empty());
}

TEST(Admission, AllFourTestsMustHold) {
  const fw::Grant grant = plimsar::permission_grant();
  // The baseline caller passes every check: a top frame whose address and committed address are
  // both the local page, not navigating, in the window main.
  const fw::Caller local{.frame_address = "plimsar://localhost/index.html",
                         .top_frame = true,
                         .committed = "plimsar://localhost/index.html",
                         .navigating = false,
                         .window = "main"};
  const nlohmann::json none = nlohmann::json::object();
  // Each case copies the baseline and changes only what its lambda sets, so a refusal is tied to
  // that field.
  auto with = [&](auto change) {
    fw::Caller caller = local;
    change(caller);
    return caller;
  };
  struct Case {
    const char* what;
    std::string operation;
    fw::Caller caller;
    nlohmann::json args;
    bool admitted;
  };
  // A single failing check refuses. The failures covered are an operation outside the table, an
  // address at another scheme or host, a non-top frame, a pending navigation, and a window name
  // differing only in case. For spawn, they are a missing sidecar flag, an unlisted program, a
  // relative path or no program at all.
  const std::vector<Case> cases = {
      {"granted, local, main", "window|inner_size", local, none, true},
      {"not in the table", "child_process|stdin_write", local, none, false},
      {"unknown operation", "app|nothing", local, none, false},
      {"network page", "app|name", with([](auto& c) { c.frame_address = c.committed = "http://127.0.0.1:8080/"; }),
       none, false},
      {"network iframe in a local page",
       "app|name", with([](auto& c) { c.frame_address = "http://127.0.0.1:8080/"; c.top_frame = false; }), none, false},
      {"local iframe", "app|name", with([](auto& c) { c.top_frame = false; }), none, false},
      {"network page while a local one loads", "app|name",
       with([](auto& c) { c.frame_address = "http://127.0.0.1:8080/"; }), none, false},
      {"local page navigating away", "app|name", with([](auto& c) { c.navigating = true; }), none, false},
      {"look-alike scheme", "app|name",
       with([](auto& c) { c.frame_address = c.committed = "plimsarx://localhost/index.html"; }), none, false},
      {"the shell's page at another host of its scheme (the stopped service's)", "app|name",
       with([](auto& c) { c.frame_address = c.committed = "plimsar://service-stopped/"; }), none, false},
      {"another host that starts like ours", "app|name",
       with([](auto& c) { c.frame_address = c.committed = "plimsar://localhost.example/index.html"; }), none, false},
      {"other window", "app|name", with([](auto& c) { c.window = "Main"; }), none, false},
      {"spawn by program name", "child_process|spawn", local,
       {{"program", "kestovar_sidecar"}, {"sidecar", true}, {"args", {"--port", "1"}}}, true},
      {"spawn by build path", "child_process|spawn", local,
       {{"program", "binaries/kestovar_sidecar"}, {"sidecar", true}}, true},
      {"spawn not as a sidecar", "child_process|spawn", local, {{"program", "kestovar_sidecar"}}, false},
      {"spawn another program", "child_process|spawn", local, {{"program", "sh"}, {"sidecar", true}}, false},
      {"spawn through a path", "child_process|spawn", local,
       {{"program", "../bin/kestovar_sidecar"}, {"sidecar", true}}, false},
      {"spawn without a program", "child_process|spawn", local, {{"sidecar", true}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::admits(grant, c.operation, c.caller, c.args, "plimsar"), c.admitted) << c.what;
  }
}

TEST(Admission, DenyListWinsOverTheAllowList) {
  // The deny entry names only the program, and it still refuses a call that the allow entry fully
  // matches; clearing it admits the same call.
  fw::Scope scope{.allow = {{{"name", "tool"}, {"sidecar", true}, {"args", true}}},
                  .deny = {{{"name", "tool"}}}};
  EXPECT_FALSE(fw::program_scope_admits(scope, {{"program", "tool"}, {"sidecar", true}}));
  scope.deny.clear();
  EXPECT_TRUE(fw::program_scope_admits(scope, {{"program", "tool"}, {"sidecar", true}}));
}

}  // namespace
