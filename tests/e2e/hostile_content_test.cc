// What a hostile or broken service, or a hostile drop, can make the window
// do: the real shell under Xvfb, with a stand-in service whose pages misbehave.

#include <gtest/gtest.h>
#include <sys/wait.h>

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

void quit(ShellRun& run) {
  run.shell->signal(SIGTERM);
  auto status = run.shell->wait_for_exit(60s);
  ASSERT_TRUE(status) << run.shell->out();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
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
  quit(run);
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
  quit(run);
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

TEST(HostileContent, ADroppedLinkNeverNavigatesTheWindowWhileAPageDropAreaStillGetsIt) {
  ShellRun run;
  run.start(HOSTILE_SERVICE, "drop-target", {"--watch", kPageSummary});
  ASSERT_TRUE(run.shell->wait_for_line("nothing dropped", 60s)) << run.shell->out() << run.shell->err();
  x11_probe::Display display;
  const auto window = display.find("Plimsar", 10s, run.shell->pid());
  ASSERT_TRUE(window);
  const auto [left, top] = display.position(*window);
  const auto [width, height] = display.size(*window);
  const std::string url = service_url(run);
  const std::string hostile = "plimsar://localhost/%3Cimg%20src%3Dx%20onerror%3D%22fetch('" + url + "pwned')%22%3E";

  // Outside the page's drop area: nothing handles the drop.
  drag_onto(hostile, left + width * 3 / 4, top + height / 2);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(last_watch(run).starts_with("\"" + url + " | ")) << "the window left the service: " << last_watch(run);
  EXPECT_NE(last_watch(run).find("nothing dropped"), std::string::npos) << last_watch(run);

  // On the page's drop area: the page gets the address.
  drag_onto(hostile, left + width / 4, top + height / 2);
  EXPECT_TRUE(run.shell->wait_for_line("dropped: plimsar://localhost/", 10s)) << run.shell->out();
  EXPECT_TRUE(last_watch(run).starts_with("\"" + url + " | ")) << last_watch(run);
  EXPECT_FALSE(service_was_asked_for(run, "/pwned")) << "the dropped markup ran";
  quit(run);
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
  quit(run);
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
  quit(run);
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
  quit(run);
}

}  // namespace
