// Calls through the bridge from real pages in the real web view that are
// refused: network pages, network iframes, a page on its way out and any other
// window; "_blank" links to the web go to an opener nobody is granted.

#include "bridge_fixture.h"
#include "page_server.h"

namespace bridge_refusal {

using namespace bridge_test;

// The network page the window shows in place of the service, and a page that
// calls the bridge from inside an iframe and reports to its parent.
std::map<std::string, std::string> network_pages() {
  return {
      {"/", "<!doctype html><html><body><p>service</p></body></html>"},
      {"/frame.html", std::string("<!doctype html><html><body><script>") + kCallHelper + R"JS(
         Promise.all([
           call('app|name', {}),
           call('window|inner_size', {}),
           call('event|listen', { event: 'ping' }),
           call('child_process|spawn', { program: 'kestovar_sidecar', sidecar: true, args: [] }),
         ]).then((answers) => parent.postMessage(JSON.stringify(answers), '*'));
       </script></body></html>)JS"},
  };
}

TEST(NetworkContent, TheServicePageIsRefusedEverything) {
  PageServer server(network_pages());
  CallLog log;
  run_app("main", [&](const fw::AppHandle&, const fw::Window& window) {
    wait_for_page(window, kLocalPage);
    // The way the shell shows the service: the loading page replaces itself.
    eval(window, "location.replace(" + json(server.url("/")).dump() + ")");
    wait_for_page(window, server.url("/"));
    for (const char* operation : {"event|listen", "window|inner_size", "app|name", "path|join", "menu|new",
                                  "webview|internal_toggle_devtools"}) {
      EXPECT_TRUE(is_refusal(call(window, operation, {{"event", "ping"}, {"paths", {"a"}}}))) << operation;
    }
    EXPECT_TRUE(is_refusal(call(window, "child_process|spawn",
                                {{"program", "kestovar_sidecar"}, {"sidecar", true}, {"args", json::array()}})));
  }, &log);
  const auto calls = log.snapshot();
  EXPECT_EQ(calls.size(), 7u);
  for (const auto& c : calls) EXPECT_FALSE(c.admitted) << c.operation;
}

TEST(NetworkContent, AnIframeInsideTheLocalPageIsRefused) {
  PageServer server(network_pages());
  CallLog log;
  run_app("main", [&](const fw::AppHandle&, const fw::Window& window) {
    wait_for_page(window, kLocalPage);
    const std::string body = R"JS(
      const answers = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data)));
      const frame = document.createElement('iframe');
      frame.src = )JS" + json(server.url("/frame.html")).dump() + R"JS(;
      document.body.appendChild(frame);
      return await Promise.race([answers, new Promise((r) => setTimeout(() => r('timeout'), 10000))]);)JS";
    auto result = window.call_async(body).get();
    ASSERT_TRUE(result) << result.error().one_line();
    const json answers = json::parse(json::parse(*result).get<std::string>());
    ASSERT_EQ(answers.size(), 4u) << answers;
    for (const auto& answer : answers) EXPECT_TRUE(is_refusal(answer)) << answer;
    // The page around it is still served.
    EXPECT_EQ(call(window, "app|name"), json({{"ok", "Plimsar"}}));
  }, &log);
  for (const auto& c : log.snapshot()) {
    EXPECT_EQ(c.admitted, c.caller.top_frame) << c.operation << " from " << c.caller.frame_address;
    // The web view's own address names the local page for every one of them.
    EXPECT_EQ(c.view_address, kLocalPage);
  }
}

TEST(NetworkContent, APageNavigatingAwayIsRefused) {
  PageServer server(network_pages());
  CallLog log;
  // Calls that arrive while the web view already names the local page are the
  // ones a check of the view's address alone would admit. Whether any arrive
  // in that moment is up to the scheduler, so the switch is repeated until
  // some have (a few rounds at most).
  auto arrived_while_view_named_local = [&] {
    return std::ranges::count_if(log.snapshot(), [](const auto& c) {
      return c.args.value("from", "") == "leaving" && c.view_address == kLocalPage;
    });
  };
  run_app("main", [&](const fw::AppHandle&, const fw::Window& window) {
    wait_for_page(window, kLocalPage);
    for (int round = 0; round < 5 && arrived_while_view_named_local() == 0; ++round) {
      const auto before = log.snapshot().size();
      eval(window, "location.replace(" + json(server.url("/")).dump() + ")");
      wait_for_page(window, server.url("/"));
      // The network page keeps calling while the application loads a local page.
      eval(window, R"JS(
        let sent = 0;
        (function flood() {
          for (let i = 0; i < 20; i++) {
            dispatchEvent(new CustomEvent('plimsar:invoke', { detail: JSON.stringify(
              { id: 'n' + (++sent), operation: 'window|inner_size', args: { from: 'leaving' } }) }));
          }
          setTimeout(flood, 0);
        })(); 1)JS");
      ASSERT_TRUE(eventually([&] { return log.snapshot().size() >= before + 100; }, 10s));
      ASSERT_TRUE(window.load(kLocalPage));
      wait_for_page(window, kLocalPage);
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(call(window, "app|name"), json({{"ok", "Plimsar"}})) << "the new local page is served";
  }, &log);
  std::size_t leaving = 0;
  for (const auto& c : log.snapshot()) {
    if (c.args.value("from", "") != "leaving") continue;
    ++leaving;
    EXPECT_FALSE(c.admitted) << "from " << c.caller.frame_address << " while the view named " << c.view_address;
  }
  EXPECT_GE(leaving, 100u);
  EXPECT_GT(arrived_while_view_named_local(), 0) << "the switch was never caught in five rounds";
}

TEST(OtherWindow, GetsNothing) {
  run_app("other", [](const fw::AppHandle&, const fw::Window& window) {
    wait_for_page(window, kLocalPage);
    for (const char* operation : {"app|name", "window|inner_size", "event|listen", "path|join"}) {
      EXPECT_TRUE(is_refusal(call(window, operation, {{"event", "ping"}, {"paths", {"a"}}}))) << operation;
    }
  });
}

// Clicks each link in the page the window shows; reports whether the click's
// default action was cancelled before it reached the page's own listeners.
json click_links(const fw::Window& window, const json& links) {
  const std::string body = "const links = " + links.dump() + R"JS(;
    const prevented = [];
    for (const [href, target] of links) {
      const a = document.createElement('a');
      a.href = href;
      a.target = target;
      a.textContent = href;
      document.body.appendChild(a);
      const seen = (e) => prevented.push(e.defaultPrevented);
      addEventListener('click', seen);
      a.click();
      removeEventListener('click', seen);
    }
    await new Promise((r) => setTimeout(r, 500));
    return JSON.stringify(prevented);)JS";
  auto result = window.call_async(body).get();
  if (!result) return {{"script_error", result.error().one_line()}};
  return json::parse(json::parse(*result).get<std::string>());
}

TEST(Links, BlankLinksToTheWebOpenNothingAndLeaveThePageWhereItWas) {
  PageServer server(network_pages());
  CallLog log;
  auto link = [](const std::string& href, const char* target) { return json::array({href, target}); };
  const json links = json::array({link(server.url("/elsewhere"), "_blank"), link("https://127.0.0.1:1/x", "_blank"),
                                  link("mailto:someone@example.com", "_blank"), link("tel:+100200300", "_blank"),
                                  link("ftp://127.0.0.1/x", "_blank"), link("#here", "_self")});
  // A link to the page's own origin is left to the window, which opens
  // nothing here: no origin was allowed new windows.
  const json from_local_page = {true, true, true, true, false, false};
  const json from_web_page = {false, true, true, true, false, false};
  run_app("main", [&](const fw::AppHandle& app, const fw::Window& window) {
    for (const std::string& page : {std::string(kLocalPage), server.url("/")}) {
      if (page != kLocalPage) eval(window, "location.replace(" + json(page).dump() + ")");
      wait_for_page(window, page);
      EXPECT_EQ(click_links(window, links), page == kLocalPage ? from_local_page : from_web_page) << page;
      EXPECT_EQ(window.url().get(), page);
      EXPECT_EQ(app.windows().size(), 1u);
    }
  }, &log);
  std::vector<std::string> opened;
  for (const auto& c : log.snapshot()) {
    if (c.operation != "child_process|open") continue;
    EXPECT_FALSE(c.admitted);
    opened.push_back(c.args.value("path", ""));
  }
  const std::vector<std::string> elsewhere = {"https://127.0.0.1:1/x", "mailto:someone@example.com",
                                              "tel:+100200300"};
  std::vector<std::string> expected_opened = {server.url("/elsewhere")};
  expected_opened.insert(expected_opened.end(), elsewhere.begin(), elsewhere.end());
  expected_opened.insert(expected_opened.end(), elsewhere.begin(), elsewhere.end());
  EXPECT_EQ(opened, expected_opened) << "each link to another origin went to the opener, from both pages";
  EXPECT_EQ(std::ranges::count(server.requested(), "/elsewhere"), 0);
}

}  // namespace bridge_refusal
