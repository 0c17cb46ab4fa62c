// The main window and its loading page, in this process: the application is
// built from the shell's own configuration, without the startup behind it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "config.h"
#include "eventually.h"
#include "framework/application.h"
#include "kestovar_sidecar/state.h"
#include "window_display.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;

// Runs the application and `body` on a thread of its own; quits after it.
std::vector<fw::RunEvent> run_app(const std::function<void(const fw::AppHandle&)>& body) {
  // Builds the shell's application in this process. The setup callback starts the worker, and once
  // body returns the worker requests exit, which is what lets run below return.
  fw::Builder builder;
  builder.manage(std::make_shared<plimsar::KestovarState>());
  // Assigned inside setup and joined after run. body is captured by reference, so the join must
  // come before run_app returns.
  std::thread worker;
  builder.setup([&](const fw::AppHandle& app) {
    worker = std::thread([app, &body] {
      body(app);
      app.request_exit();
    });
  });
  auto app = builder.build(plimsar::make_context());
  // On a build failure the error's one-line text is reported and the returned event list stays
  // empty.
  EXPECT_TRUE(app) << (app ? "" : app.error().one_line());
  std::vector<fw::RunEvent> events;
  if (app) {
    // Every run event is recorded in order, for the exit-event test, and run must return 0.
    EXPECT_EQ(app->run([&](const fw::AppHandle&, fw::RunEvent event) { events.push_back(event); }), 0);
  }
  // If the build failed, setup never started the thread, so the join is guarded by joinable.
  if (worker.joinable()) worker.join();
  return events;
}

std::string eval(const fw::Window& window, const std::string& script) {
  // get blocks the worker thread until the script's result arrives. Results come back as JSON
  // text, so a string keeps its quotes, for example "complete" with quotes.
  auto value = window.eval_with_result(script).get();
  return value ? *value : "error: " + value.error().one_line();
}

void wait_until_loaded(const fw::Window& window) {
  const bool loaded = test_support::eventually(
      [&] {
        // The page counts as loaded only once the document is complete and the status element
        // exists; both are polled for up to 20 seconds.
        return eval(window, "document.readyState") == "\"complete\"" &&
               eval(window, "!!document.getElementById('status')") == "true";
      },
      20s);
  // A timeout is recorded as a failure but the test carries on, so the later checks still report
  // what they find.
  if (!loaded) ADD_FAILURE() << "the loading page did not load";
}

TEST(LoadingPage, ShowsTitleSpinnerAndStatusFromTheEmbeddedPage) {
  run_app([](const fw::AppHandle& app) {
    auto window = app.window("main");
    ASSERT_TRUE(window);
    // The configuration gives a window labelled main and none labelled other.
    EXPECT_FALSE(app.window("other"));
    wait_until_loaded(*window);
    EXPECT_EQ(window->url().get(), "plimsar://localhost/index.html");
    EXPECT_EQ(eval(*window, "document.getElementById('status').textContent"),
              "\"正在启动本地 Kestovar 服务，请稍候...\"");
    EXPECT_EQ(eval(*window, "document.querySelector('h1.title').textContent"), "\"Plimsar\"");
    EXPECT_EQ(eval(*window, "document.title"), "\"Plimsar\"");
    EXPECT_EQ(eval(*window, "document.documentElement.lang"), "\"zh-CN\"");
    const std::string spinner = "getComputedStyle(document.querySelector('.panel > .spinner'))";
    EXPECT_EQ(eval(*window, spinner + ".animationName"), "\"spin\"");
    EXPECT_EQ(eval(*window, spinner + ".animationDuration"), "\"0.8s\"");
    EXPECT_EQ(eval(*window, spinner + ".animationIterationCount"), "\"infinite\"");
    // The same colour, 0x0f 0x17 0x2a, is what the window-system pixel check expects.
    EXPECT_EQ(eval(*window, "getComputedStyle(document.body).backgroundColor"), "\"rgb(15, 23, 42)\"");
    // Served unchanged: no policy was added to the page.
    EXPECT_EQ(eval(*window, "document.querySelectorAll('meta[http-equiv]').length"), "0");
  });
}

TEST(LoadingPage, StartupErrorShowsHeadlineBlankLineAndMessageLiterally) {
  run_app([](const fw::AppHandle& app) {
    auto window = app.window("main");
    ASSERT_TRUE(window);
    wait_until_loaded(*window);
    // The message mixes quotes, a backslash, a newline and markup to show that each is shown
    // literally.
    const std::string message = "启动 Kestovar sidecar 失败: a \"quoted\" C:\\path\nand a second line <b>not bold</b>";
    ASSERT_TRUE(plimsar::render_startup_error(*window, message));
    std::string shown;
    // The return value is ignored, because the exact text is compared right after.
    test_support::eventually(
        [&] {
          shown = eval(*window, "document.getElementById('status').textContent");
          return shown.find("失败。") != std::string::npos;
        },
        10s);
    // The JSON form of textContent: the headline, a blank line, then the message unchanged, with
    // quotes, backslash and newline escaped only by JSON.
    EXPECT_EQ(shown, R"("启动 Kestovar 失败。\n\n启动 Kestovar sidecar 失败: a \"quoted\" C:\\path\nand a second line <b>not bold</b>")");
    // Setting <b> as markup would create an element under #status, so a count of zero shows the
    // message went in as text.
    EXPECT_EQ(eval(*window, "document.querySelectorAll('#status *').length"), "0") << "text, never markup";
    // The spinner stays on the page after an error.
    EXPECT_EQ(eval(*window, "document.querySelectorAll('.spinner').length"), "1");
  });
}

TEST(LoadingPage, NavigationReplacesThePageWithoutKeepingItInHistory) {
  run_app([](const fw::AppHandle& app) {
    auto window = app.window("main");
    ASSERT_TRUE(window);
    wait_until_loaded(*window);
    // Read first, so an unchanged count later shows the navigation replaced the current entry
    // instead of adding one.
    const std::string before = eval(*window, "history.length");
    ASSERT_TRUE(plimsar::navigate_main_window(*window, "plimsar://localhost/index.html#replaced"));
    // Polled because the navigation finishes asynchronously.
    test_support::eventually([&] { return eval(*window, "location.hash") == "\"#replaced\""; }, 10s);
    EXPECT_EQ(eval(*window, "location.hash"), "\"#replaced\"");
    EXPECT_EQ(eval(*window, "history.length"), before);
  });
}

// The loading page is local content, which the bridge admits: script that
// did not come with it never runs there, whichever way it arrives, while the
// shell's own scripts (evaluated from native code) still do.
TEST(LoadingPage, RunsNoScriptThatDidNotComeWithIt) {
  run_app([](const fw::AppHandle& app) {
    auto window = app.window("main");
    ASSERT_TRUE(window);
    wait_until_loaded(*window);
    const struct {
      const char* name;
      std::function<void()> attempt;
    } attempts[] = {
        {"a javascript: address", [&] { ASSERT_TRUE(window->load("javascript:document.title='ran'")); }},
        {"an inline script added to the page",
         [&] {
           // Ends with 0 so the script returns a simple value rather than a DOM node.
           eval(*window, "const s = document.createElement('script'); s.textContent = \"document.title='ran'\"; "
                         "document.head.appendChild(s); 0");
         }},
        {"an event-handler attribute",
         [&] { eval(*window, "document.body.setAttribute('onclick', \"document.title='ran'\"); document.body.click(); 0"); }},
        {"a link to a javascript: address",
         [&] {
           eval(*window, "const a = document.createElement('a'); a.href = \"javascript:document.title='ran'\"; "
                         "document.body.appendChild(a); a.click(); 0");
         }},
    };
    for (const auto& attempt : attempts) {
      SCOPED_TRACE(attempt.name);
      attempt.attempt();
      // Gives a blocked script half a second in which it would have run before the title is
      // compared.
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(eval(*window, "document.title"), "\"Plimsar\"");
    }
    // String evaluation inside the page is refused with EvalError; the script catches it and
    // returns the error's name.
    EXPECT_EQ(eval(*window, "(() => { try { eval('1'); return 'ran'; } catch (e) { return e.name; } })()"),
              "\"EvalError\"");
    // Native code can still write to the page after all the blocked attempts.
    ASSERT_TRUE(plimsar::render_startup_error(*window, "still written"));
    EXPECT_TRUE(test_support::eventually(
        [&] { return eval(*window, "document.getElementById('status').textContent").find("still written") !=
                     std::string::npos; },
        10s));
  });
}

TEST(MainWindow, TitleSizeMinimumAndDarkBackgroundAsTheWindowSystemSeesThem) {
  run_app([](const fw::AppHandle& app) {
    auto window = app.window("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title().get(), "Plimsar");
    const auto size = window->inner_size().get();
    // The configured size; the X window's geometry below must agree with it.
    EXPECT_EQ(size.width, 1280);
    EXPECT_EQ(size.height, 860);

    x11_probe::Display display;
    ASSERT_TRUE(display) << "no X display";
    auto x_window = display.find("Plimsar", 10s, getpid());
    ASSERT_TRUE(x_window);
    EXPECT_EQ(display.size(*x_window), std::make_pair(1280, 860));
    auto hints = display.hints(*x_window);
    ASSERT_TRUE(hints);
    // The minimum hints match the 960x640 minimum, and the absence of a maximum hint leaves the
    // window free to grow.
    EXPECT_EQ(hints->min_width, 960);
    EXPECT_EQ(hints->min_height, 640);
    EXPECT_FALSE(hints->has_max);

    // The window paints the page's colour itself before the web view's first
    // frame, and the page keeps it: no light flash at any time.
    wait_until_loaded(*window);
    // One pixel near the top-left corner and one near the bottom-right corner of the 1280x860
    // window must both be the page colour.
    EXPECT_EQ(display.pixel(*x_window, 20, 20), (x11_probe::Rgb{0x0f, 0x17, 0x2a}));
    EXPECT_EQ(display.pixel(*x_window, 1259, 839), (x11_probe::Rgb{0x0f, 0x17, 0x2a}));
  });
}

TEST(MainWindow, ExitEventsComeOnceEachInOrder) {
  const auto events = run_app([](const fw::AppHandle& app) {
    app.request_exit();  // a second request below must change nothing
  });
  // Ready, then exactly one ExitRequested and one Exit, although both the body and the worker
  // request exit.
  EXPECT_EQ(events, (std::vector<fw::RunEvent>{fw::RunEvent::Ready, fw::RunEvent::ExitRequested, fw::RunEvent::Exit}));
}

}  // namespace
