// What a hostile or broken service, or a hostile drop, can make the window
// do: the real shell under Xvfb, with a stand-in service whose pages misbehave.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "e2e_support.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;
using e2e::ShellRun;

// The page's address, its text and the back link if it has one, as the
// harness's --watch reports them.
constexpr char kPageSummary[] =
    "location.href + ' | ' + (document.body ? document.body.innerText : '') + ' | ' + "
    "((document.getElementById('back') || {}).href || '')";

std::string service_url(const ShellRun& run) {
  const auto port = run.service_port();
  return "http://127.0.0.1:" + (port ? std::to_string(*port) : std::string("?")) + "/";
}

// The last value the harness reported for its watched expression.
std::string last_watch(const ShellRun& run) {
  std::string last;
  for (const auto& line : run.shell->out_lines()) {
    if (line.starts_with("watch: ")) last = line.substr(7);
  }
  return last;
}

bool service_was_asked_for(const ShellRun& run, const std::string& target) {
  return e2e::read_file(run.log).find("request GET " + target + "\n") != std::string::npos;
}

TEST(HostileContent, ARedirectToALocalAddressEndsTheStartupWithItsReason) {
  ShellRun run;
  run.start(HOSTILE_SERVICE, "redirect-local", {"--report"});
  ASSERT_TRUE(run.shell->wait_for_output("page-status: ", 60s)) << run.shell->out() << run.shell->err();
  const std::string status = run.reported("page-status");
  EXPECT_TRUE(status.starts_with("\"启动 Kestovar 失败。\\n\\n无法打开页面: ")) << status;
  EXPECT_NE(status.find("plimsar://localhost/"), std::string::npos) << "names the blocked address: " << status;
  EXPECT_TRUE(run.reported("page-url").starts_with("plimsar://localhost/")) << "stays on the loading page";
  EXPECT_FALSE(service_was_asked_for(run, "/pwned")) << "the markup in the address ran";
  e2e::quit_cleanly(*run.shell);
}

TEST(HostileContent, AServicePageThatFailsToLoadIsReplacedByOurPageWithTheReasonAsText) {
  ShellRun run;
  run.start(HOSTILE_SERVICE, "break-later", {"--watch", kPageSummary});
  const auto shown = run.shell->wait_for_line("无法打开此页面", 60s);
  ASSERT_TRUE(shown) << run.shell->out() << run.shell->err();
  const std::string url = service_url(run);
  const std::string summary = last_watch(run);
  // The reason names the failed address; the way back leads to the service.
  EXPECT_NE(summary.find("无法打开页面: "), std::string::npos) << summary;
  EXPECT_NE(summary.find("(" + url + "broken)"), std::string::npos) << summary;
  EXPECT_TRUE(summary.ends_with("返回 Kestovar | " + url + "\"")) << summary;
  e2e::quit_cleanly(*run.shell);
}

// Drags `uri` from a window of another program onto the shell's window at
// (x, y), with real pointer events, as a user does.
void drag_onto(const std::string& uri, int x, int y) {
  test_support::Launched source(DRAG_SOURCE, {uri, "1700", "100"});
  ASSERT_TRUE(source.wait_for_output("shown", 10s)) << source.err();
  x11_probe::Display display;
  ASSERT_TRUE(display.find("drag source", 10s, source.pid()));
  const std::string to = std::to_string(x) + " " + std::to_string(y);
  const std::string script = "xdotool mousemove 1760 160 mousedown 1 mousemove 1740 180 sleep 0.2 mousemove " + to +
                             " sleep 0.3 mousemove " + std::to_string(x + 5) + " " + std::to_string(y + 5) +
                             " sleep 0.3 mouseup 1";
  ASSERT_EQ(std::system(script.c_str()), 0) << script;
  EXPECT_TRUE(source.wait_for_output("drag-end", 10s)) << "the drag never ended";
}

// What a dropped address does where it lands.
enum class Landing { Ignored, PageDropArea };

struct DropCase {
  const char* name;
  const char* mode;
  const char* shown;  // text in the watched summary once the page to drop on is up
  std::string (*address)(const std::string& service_url, const std::filesystem::path& file);
  Landing landing;
  const char* page_gets = "";  // with PageDropArea: what the page's drop area shows
};

// A script that, were it ever run, would fetch /pwned from the service, call
// the bridge and send the window to the service's /pwned.
std::string javascript_link(const std::string& url, const std::filesystem::path&) {
  return "javascript:fetch('" + url + "pwned');dispatchEvent(new%20CustomEvent('plimsar:invoke',{detail:"
         "JSON.stringify({id:'1',operation:'app|version',args:{}})}));location.href='" + url + "pwned'";
}
std::string web_link(const std::string& url, const std::filesystem::path&) { return url + "pwned"; }
std::string own_page_link(const std::string&, const std::filesystem::path&) {
  return "plimsar://localhost/index.html";
}
std::string file_link(const std::string&, const std::filesystem::path& file) { return "file://" + file.string(); }

// Drops `c`'s address where it lands on a page of `c.mode` and checks that
// nothing was loaded or run and that the window kept its page.
void drop_and_check(const DropCase& c, bool page_sees_drags) {
  ShellRun run;
  const auto file = run.install.root / "notes.txt";
  std::ofstream(file) << "notes";
  run.start(HOSTILE_SERVICE, c.mode, {"--watch", kPageSummary});
  ASSERT_TRUE(run.shell->wait_for_line([&](std::string_view line) {
    return line.starts_with("watch: ") && line.find(c.shown) != std::string_view::npos;
  }, 60s)) << run.shell->out() << run.shell->err();
  const std::string before = last_watch(run);
  x11_probe::Display display;
  const auto window = display.find("Plimsar", 10s, run.shell->pid());
  ASSERT_TRUE(window);
  const auto [left, top] = display.position(*window);
  const auto [width, height] = display.size(*window);
  // The stand-in's drop area is the left half; the rest takes no drops.
  const int x = c.landing == Landing::PageDropArea ? left + width / 4 : left + width * 3 / 4;
  drag_onto(c.address(service_url(run), file), x, top + height / 2);

  if (page_sees_drags) {
    EXPECT_TRUE(test_support::eventually([&] { return service_was_asked_for(run, "/dragenter"); }, 10s))
        << "the drag never reached the page";
  }
  if (c.landing == Landing::PageDropArea) {
    EXPECT_TRUE(run.shell->wait_for_line([&](std::string_view line) {
      return line.starts_with("watch: ") && line.find(c.page_gets) != std::string_view::npos;
    }, 10s)) << "the page's drop area got nothing: " << last_watch(run);
  }
  // A busy page handles the drop once its dragover handlers have run, 1.5 s
  // for each move of the pointer.
  std::this_thread::sleep_for(c.mode == std::string("busy-dragover") ? 6000ms : 1500ms);
  const std::string after = last_watch(run);
  EXPECT_EQ(after.substr(0, after.find(" | ")), before.substr(0, before.find(" | "))) << "the window left its page";
  EXPECT_FALSE(service_was_asked_for(run, "/pwned")) << "the dropped address was loaded or run";
  EXPECT_EQ(run.shell->out().find("bridge: "), std::string::npos) << "the page called the bridge";
  e2e::quit_cleanly(*run.shell);
}

// The shell's own pages take no drops; a script link dropped on them never
// runs (it would run with the bridge's rights on the loading page).
TEST(HostileContent, NothingDroppedOntoTheShellsOwnPagesLoadsOrRuns) {
  const DropCase cases[] = {
      {"a script link on the loading page", "never-ready", "正在启动", javascript_link, Landing::Ignored},
      {"a script link on the start-up failure", "redirect-local", "启动 Kestovar 失败", javascript_link,
       Landing::Ignored},
      {"a script link on our page in place of a failed one", "break-later", "无法打开此页面", javascript_link,
       Landing::Ignored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drop_and_check(c, false);
  }
}

// On a service page, whatever the page does with the drag and however long it
// takes, nothing dropped loads or runs; its own drop area still gets the drop.
TEST(HostileContent, NothingDroppedOntoAServicePageLoadsOrRuns) {
  const DropCase cases[] = {
      {"a script link where the page takes no drops", "drop-target", "nothing dropped", javascript_link,
       Landing::Ignored},
      {"a web link on a page busy in dragover", "busy-dragover", "busy page", web_link, Landing::Ignored},
      {"our own page's address on a page busy in dragover", "busy-dragover", "busy page", own_page_link,
       Landing::Ignored},
      {"a file where the page takes no drops", "drop-target", "nothing dropped", file_link, Landing::Ignored},
      // WebKit here gives the page the drop of a file as a link list it may
      // not read, not as a file, whether or not the shell looks at it.
      {"a file on the page's drop area", "drop-target", "nothing dropped", file_link, Landing::PageDropArea,
       "dropped: text (text/uri-list"},
      {"a script link on the page's drop area", "drop-target", "nothing dropped", javascript_link,
       Landing::PageDropArea, "dropped: text javascript:fetch("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drop_and_check(c, true);
  }
}

// The processes below `root`, read from /proc.
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    if (!std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0]))) continue;
    const std::string stat = e2e::read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent) parent_of[std::atoi(entry.path().filename().c_str())] = parent;
  }
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, parent] : parent_of) {
      if (parent == found[i]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

std::string comm(pid_t pid) {
  std::string name = e2e::read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string mount_namespace(pid_t pid) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", error).string();
}

TEST(WebSandbox, TheWebProcessRunsInAMountNamespaceOfItsOwn) {
  ShellRun run;
  run.install_programs(HOSTILE_SERVICE);
  run.shell = run.launch_as_ordinary_user("plain", e2e::shell_options({"--report"}));
  ASSERT_TRUE(run.shell->wait_for_output("page-text: ", 60s)) << run.shell->out() << run.shell->err();
  EXPECT_EQ(run.reported("page-text"), "\"plain page\"");
  std::vector<pid_t> web_processes;
  for (pid_t pid : descendants(run.shell->pid())) {
    if (comm(pid) == "WebKitWebProces") web_processes.push_back(pid);
  }
  ASSERT_FALSE(web_processes.empty()) << "no web process below the shell";
  const std::string own = mount_namespace(run.shell->pid());
  ASSERT_FALSE(own.empty());
  for (pid_t pid : web_processes) {
    const std::string theirs = mount_namespace(pid);
    EXPECT_FALSE(theirs.empty()) << pid;
    EXPECT_NE(theirs, own) << "web process " << pid << " shares the shell's mounts";
  }
  EXPECT_EQ(run.shell->err().find("without a sandbox"), std::string::npos) << run.shell->err();
  e2e::quit_cleanly(*run.shell);
}

// Where bubblewrap cannot run, the shell says so once and shows the service
// all the same. The test hides bubblewrap in a mount namespace of the shell's
// own, which needs root or unprivileged user namespaces.
TEST(WebSandbox, WithoutBubblewrapTheShellSaysSoOnceAndGoesOn) {
  if (std::system("unshare --mount --map-root-user true 2>/dev/null") != 0 &&
      std::system("unshare --mount true 2>/dev/null") != 0) {
    GTEST_SKIP() << "this machine allows no mount namespace to hide bubblewrap in";
  }
  ShellRun run;
  run.install_programs(HOSTILE_SERVICE);
  const std::string map_root = geteuid() == 0 ? "" : " --map-root-user";
  const auto wrapper = run.script("without_bwrap.sh",
                              "exec unshare --mount" + map_root +
                                  " sh -c 'mount --bind /dev/null /usr/bin/bwrap && exec \"$0\" \"$@\"' \"$@\"");
  run.shell = run.launch("plain", e2e::shell_options({"--report"}), wrapper);
  ASSERT_TRUE(run.shell->wait_for_output("page-text: ", 60s)) << run.shell->out() << run.shell->err();
  EXPECT_EQ(run.reported("page-text"), "\"plain page\"");
  const std::string err = run.shell->err();
  const std::string line = "web content runs without a sandbox: /usr/bin/bwrap is missing or cannot be run\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find("without a sandbox"), err.rfind("without a sandbox")) << "said more than once: " << err;
  e2e::quit_cleanly(*run.shell);
}

// WebKit's sandbox, run by root, leaves /.flatpak-info on the machine, after
// which every GTK program takes itself for a Flatpak one.
TEST(WebSandbox, RootGetsNoSandboxAndTheMachineKeepsItsRootClean) {
  if (geteuid() != 0) GTEST_SKIP() << "only root";
  if (std::filesystem::exists("/.flatpak-info")) GTEST_SKIP() << "/.flatpak-info is already there";
  ShellRun run;
  run.start(HOSTILE_SERVICE, "plain", {"--report"});
  ASSERT_TRUE(run.shell->wait_for_output("page-text: ", 60s)) << run.shell->out() << run.shell->err();
  EXPECT_EQ(run.reported("page-text"), "\"plain page\"");
  EXPECT_NE(run.shell->err().find("web content runs without a sandbox: running as root"), std::string::npos)
      << run.shell->err();
  EXPECT_FALSE(std::filesystem::exists("/.flatpak-info"));
  e2e::quit_cleanly(*run.shell);
}

}  // namespace
