// The keys a browser user reaches for work on a page that does not take them,
// and do nothing on a page that prevents their default.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "e2e_support.h"
#include "x11_probe.h"

namespace browser_keys {

using namespace std::chrono_literals;
using e2e::ShellRun;

// Where the page is, how often it loaded in this tab, where the selection
// (a find's match) is and which keys the page saw since it loaded.
constexpr char kPageState[] =
    "location.pathname + ' loads=' + sessionStorage.loads + ' found=' + "
    "(((getSelection().anchorNode || {}).parentElement || {}).id || '') + ' seen=' + window.seen";

struct KeysRun {
  ShellRun run;
  std::filesystem::path script = run.install.root / "eval.js";
  std::string window;

  explicit KeysRun(const std::string& first_page) {
    run.install_programs(HOSTILE_SERVICE);
    run.shell = run.launch("browser-keys", e2e::shell_options({"--watch", kPageState, "--eval-from", script.string()}));
    EXPECT_TRUE(shows("/ loads=1")) << run.shell->out() << run.shell->err();
    if (first_page != "/") go(first_page, first_page + " loads=2");
    x11_probe::Display display;
    const auto found = display.find("Plimsar", 10s, run.shell->pid());
    EXPECT_TRUE(found);
    window = found ? std::to_string(*found) : "0";
  }
  ~KeysRun() {
    run.shell->signal(SIGTERM);
    e2e::expect_clean_exit(*run.shell);
  }

  std::string last() const {
    std::string last;
    for (const auto& line : run.shell->out_lines()) {
      if (line.starts_with("watch: ")) last = line.substr(7);
    }
    return last;
  }
  // Waits until the watched state starts with `prefix` (after the quote).
  bool shows(const std::string& prefix, std::chrono::milliseconds limit = 10s) const {
    return test_support::eventually([&] { return last().starts_with("\"" + prefix); }, limit);
  }
  // Sends the window to `path` as its page would, and waits for `state`.
  void go(const std::string& path, const std::string& state) {
    std::ofstream(script) << "location.assign('" << path << "')";
    EXPECT_TRUE(shows(state)) << last();
  }
  void keys(const std::string& keys) const {
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys).c_str()), 0);
  }
  void type(const std::string& text) const {
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " type '" + text + "'").c_str()), 0);
  }
};

TEST(BrowserKeys, DoTheirJobOnAPageThatDoesNotTakeThem) {
  KeysRun page("/");
  const struct {
    const char* keys;   // xdotool key names, or text to type after "type:"
    const char* state;  // the watched state this leads to (its start)
    const char* what;
  } steps[] = {
      {"F5", "/ loads=2 found= seen=\"", "F5 reloads"},
      {"ctrl+r", "/ loads=3 found= seen=\"", "Ctrl+R reloads"},
      // Going on by a key of the user's, so that the page is one to go back to.
      {"g", "/second loads=4", "the page goes on"},
      {"alt+Left", "/ ", "Alt+Left goes back"},
      {"alt+Right", "/second ", "Alt+Right goes forward"},
      {"F5", "/second loads=5 found= seen=\"", "F5 reloads"},
      // Typed into the find bar, not the page: the first match is selected,
      // Enter goes to the next, Shift+Enter back.
      {"ctrl+f", "/second loads=5 found= seen=Control,f,\"", "the page sees Ctrl+F first"},
      {"type:needle", "/second loads=5 found=a seen=Control,f,\"", "the find bar finds"},
      {"Return", "/second loads=5 found=b seen=Control,f,\"", "Enter finds the next"},
      {"shift+Return", "/second loads=5 found=a seen=Control,f,\"", "Shift+Enter the one before"},
      // Escape closes the bar: keys reach the page again.
      {"Escape", "/second loads=5 found=a seen=Control,f,\"", "Escape stays with the bar"},
      {"x", "/second loads=5 found=a seen=Control,f,x,\"", "the page has the keys again"},
  };
  for (const auto& step : steps) {
    const std::string keys = step.keys;
    if (keys.starts_with("type:")) {
      page.type(keys.substr(5));
    } else {
      page.keys(keys);
    }
    ASSERT_TRUE(page.shows(step.state)) << step.what << ": " << page.last();
  }
}

TEST(BrowserKeys, DoNothingOnAPageThatPreventsTheirDefault) {
  KeysRun page("/keep");
  page.keys("g");
  ASSERT_TRUE(page.shows("/keep/second loads=3")) << page.last();
  for (const char* key : {"F5", "ctrl+r", "alt+Left", "ctrl+f"}) page.keys(key);
  page.type("needle");
  page.keys("Return");
  // Every key reached the page, which kept them all: no reload, no going
  // back, no find bar (the typing went to the page, nothing was found).
  EXPECT_TRUE(page.shows("/keep/second loads=3 found= seen=F5,Control,r,Alt,ArrowLeft,Control,f,n,e,e,d,l,e,Enter,\""))
      << page.last();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(page.last().starts_with("\"/keep/second loads=3 found= ")) << page.last();
}

// A window the page opened runs its opener's scripts: the way back is still
// taken once per key in the window that has the keyboard.
TEST(BrowserKeys, AltLeftGoesBackOnceAfterThePageOpenedAWindow) {
  KeysRun page("/");
  page.go("/second", "/second loads=2");
  page.keys("o");
  ASSERT_TRUE(test_support::eventually(
      [&] { return e2e::read_file(page.run.log).find("request GET /second/opened\n") != std::string::npos; }, 10s))
      << "the page opened its window";
  ASSERT_TRUE(test_support::eventually(
      [&] { return e2e::visible_windows("--pid " + std::to_string(page.run.shell->pid())) == 2; }, 10s));
  // A page loaded after the window opened has every script the window added.
  page.go("/second/third", "/second/third loads=3");
  page.keys("alt+Left");
  ASSERT_TRUE(page.shows("/second ")) << page.last();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(page.last().starts_with("\"/second ")) << "went back more than once: " << page.last();
}

}  // namespace browser_keys
