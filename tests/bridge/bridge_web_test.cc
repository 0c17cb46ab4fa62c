// Calls through the bridge from real pages in the real web view: local content
// in the window "main" is answered; network pages, network iframes, a page on
// its way out and any other window are refused; "_blank" links to the web go to
// an opener nobody is granted.

#include <glib.h>

#include <filesystem>
#include <fstream>

#include "bridge_fixture.h"
#include "launched.h"
#include "page_server.h"

namespace {

using namespace bridge_test;

const json kUnsupported = {{"error", {{"kind", "unsupported"}, {"message", fw::kBridgeUnsupported}}}};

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

std::string read_cmdline(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::ranges::replace(text, '\0', ' ');
  return text;
}

// The events the page's main world has received from the bridge so far.
json received_events(const fw::Window& window) {
  const auto text = eval(window, "JSON.stringify(window.__received || [])");
  return json::parse(json::parse(text).get<std::string>());
}

void collect_events(const fw::Window& window) {
  eval(window,
       "window.__received = []; addEventListener('plimsar:event', (e) => __received.push(JSON.parse(e.detail))); 1");
}

TEST(LocalContent, EachImplementedFamilyAnswers) {
  run_app("main", [](const fw::AppHandle&, const fw::Window& window) {
    wait_for_page(window, kLocalPage);
    EXPECT_EQ(call(window, "app|name"), json({{"ok", "Plimsar"}}));
    EXPECT_EQ(call(window, "app|version"), json({{"ok", "0.1.0"}}));
    EXPECT_EQ(call(window, "app|identifier"), json({{"ok", "com.plimsar.desktop"}}));
    EXPECT_EQ(call(window, "window|title"), json({{"ok", "Plimsar"}}));
    EXPECT_EQ(call(window, "window|inner_size"), json({{"ok", {{"width", 1280}, {"height", 860}}}}));
    EXPECT_EQ(call(window, "window|get_all_windows"), json({{"ok", {"main"}}}));
    EXPECT_EQ(call(window, "window|is_visible"), json({{"ok", true}}));
    const auto monitors = call(window, "window|available_monitors");
    ASSERT_TRUE(monitors["ok"].is_array()) << monitors;
    EXPECT_GE(monitors["ok"].size(), 1u);
    EXPECT_GT(monitors["ok"][0]["size"]["width"].get<int>(), 0);
    EXPECT_TRUE(call(window, "window|cursor_position")["ok"].contains("x"));
    EXPECT_EQ(call(window, "window|inner_size", {{"label", "nowhere"}})["error"]["kind"], "failed");
    EXPECT_EQ(call(window, "webview|webview_size"), json({{"ok", {{"width", 1280}, {"height", 860}}}}));
    EXPECT_EQ(call(window, "webview|get_all_webviews"),
              json({{"ok", {{{"label", "main"}, {"window_label", "main"}}}}}));
    // Admitted, but the shipped build has no inspector to show.
    EXPECT_EQ(call(window, "webview|internal_toggle_devtools"), json({{"ok", nullptr}}));
    EXPECT_EQ(call(window, "resources|close", {{"rid", 999999}})["error"]["kind"], "failed");
    EXPECT_EQ(call(window, "menu|new"), kUnsupported);
    EXPECT_EQ(call(window, "window|activity_name"), kUnsupported);

    // Paths: well-known directories and path arithmetic.
    EXPECT_EQ(call(window, "path|resolve_directory", {{"directory", "home"}})["ok"], g_get_home_dir());
    EXPECT_EQ(call(window, "path|resolve_directory", {{"directory", "nowhere"}})["error"]["kind"], "failed");
    struct PathCase {
      const char* operation;
      json args;
      json expected;
    };
    const std::vector<PathCase> paths = {
        {"path|join", {{"paths", {"a", "b/", "../c", ".", "d.txt"}}}, "a/c/d.txt"},
        {"path|join", {{"paths", {"", ""}}}, "."},
        {"path|normalize", {{"path", "/a//b/../../../c/"}}, "/c/"},
        {"path|normalize", {{"path", "../a/./b/.."}}, "../a"},
        {"path|resolve", {{"paths", {"/x/y", "../z", "w/"}}}, "/x/z/w"},
        {"path|resolve", {{"paths", {"/x", "/abs"}}}, "/abs"},
        {"path|dirname", {{"path", "/a/b/c/"}}, "/a/b"},
        {"path|dirname", {{"path", "file"}}, "."},
        {"path|dirname", {{"path", "/file"}}, "/"},
        {"path|basename", {{"path", "/a/b/report.tar.gz/"}}, "report.tar.gz"},
        {"path|basename", {{"path", "/a/report.txt"}, {"ext", ".txt"}}, "report"},
        {"path|extname", {{"path", "/a/report.tar.gz"}}, ".gz"},
        {"path|extname", {{"path", "/a/.profile"}}, ""},
        {"path|is_absolute", {{"path", "/a"}}, true},
        {"path|is_absolute", {{"path", "a/b"}}, false},
    };
    for (const auto& c : paths) {
      EXPECT_EQ(call(window, c.operation, c.args), json({{"ok", c.expected}})) << c.operation << " " << c.args;
    }

    // Events: a listener gets what is emitted to everyone or to its window,
    // and nothing after it stops listening.
    collect_events(window);
    const auto listening = call(window, "event|listen", {{"event", "ping"}});
    ASSERT_TRUE(listening["ok"].is_number()) << listening;
    EXPECT_EQ(call(window, "event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}), json({{"ok", nullptr}}));
    EXPECT_EQ(call(window, "event|emit_to", {{"target", "other"}, {"event", "ping"}, {"payload", 2}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(call(window, "event|emit_to", {{"target", "main"}, {"event", "ping"}, {"payload", 3}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(call(window, "event|emit", {{"event", "pong"}, {"payload", 4}}), json({{"ok", nullptr}}));
    EXPECT_TRUE(eventually([&] { return received_events(window).size() >= 2; }, 10s));
    EXPECT_EQ(call(window, "event|unlisten", {{"id", listening["ok"]}}), json({{"ok", true}}));
    EXPECT_EQ(call(window, "event|emit", {{"event", "ping"}, {"payload", 5}}), json({{"ok", nullptr}}));
    std::this_thread::sleep_for(300ms);
    const json id = listening["ok"];
    EXPECT_EQ(received_events(window), json({{{"event", "ping"}, {"id", id}, {"payload", {{"n", 1}}}},
                                             {{"event", "ping"}, {"id", id}, {"payload", 3}}}));
    EXPECT_EQ(call(window, "event|listen", {{"event", "bad name');alert(1)//"}})["error"]["kind"], "failed");
  });
}

TEST(LocalContent, SpawnsTheSidecarByEitherNameAndKillsOnlyWhatItSpawned) {
  run_app("main", [](const fw::AppHandle&, const fw::Window& window) {
    wait_for_page(window, kLocalPage);
    collect_events(window);
    ASSERT_TRUE(call(window, "event|listen", {{"event", "sidecar"}})["ok"].is_number());

    const json first = call(window, "child_process|spawn", {{"program", "kestovar_sidecar"}, {"sidecar", true},
                                                             {"args", {"--port", "8123", "a b"}}, {"event", "sidecar"}});
    ASSERT_TRUE(first["ok"]["pid"].is_number()) << first;
    const json second = call(window, "child_process|spawn",
                              {{"program", "binaries/kestovar_sidecar"}, {"sidecar", true}});
    ASSERT_TRUE(second["ok"]["pid"].is_number()) << second;
    const auto pid1 = first["ok"]["pid"].get<uint32_t>();
    const auto pid2 = second["ok"]["pid"].get<uint32_t>();
    const auto beside = std::filesystem::path(PLIMSAR_BRIDGE_BIN) / "kestovar_sidecar";
    EXPECT_EQ(read_cmdline(pid1), beside.string() + " --port 8123 a b ");
    EXPECT_EQ(read_cmdline(pid2), beside.string() + " ");

    // Output reaches the page that asked for it.
    ASSERT_TRUE(eventually([&] { return !received_events(window).empty(); }, 10s));
    EXPECT_EQ(received_events(window)[0]["payload"], json({{"pid", pid1}, {"stdout", "args: --port 8123 a b\n"}}));

    // A process spawn did not start is out of reach.
    test_support::Launched stranger("/bin/sleep", {"30"});
    EXPECT_EQ(call(window, "child_process|kill", {{"pid", stranger.pid()}}), json({{"ok", false}}));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(stranger.wait_for_exit(0ms)) << "the stranger must still run";

    EXPECT_EQ(call(window, "child_process|kill", {{"pid", pid1}}), json({{"ok", true}}));
    EXPECT_TRUE(eventually([&] {
      const auto events = received_events(window);
      return !events.empty() && events.back()["payload"].contains("terminated");
    }, 10s));
    EXPECT_EQ(received_events(window).back()["payload"]["terminated"], json({{"code", nullptr}, {"signal", 9}}));
    EXPECT_EQ(call(window, "child_process|kill", {{"pid", pid1}}), json({{"ok", false}})) << "already gone";
    // Closing the forwarding of the second child leaves the child running.
    EXPECT_EQ(call(window, "resources|close", {{"rid", second["ok"]["rid"]}}), json({{"ok", nullptr}}));
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid2)));
    EXPECT_EQ(call(window, "child_process|kill", {{"pid", pid2}}), json({{"ok", true}}));
  });
}

TEST(LocalContent, WhatAPageSpawnedDoesNotOutliveTheApplication) {
  uint32_t pid = 0;
  run_app("main", [&](const fw::AppHandle&, const fw::Window& window) {
    wait_for_page(window, kLocalPage);
    const json spawned = call(window, "child_process|spawn", {{"program", "kestovar_sidecar"}, {"sidecar", true}});
    ASSERT_TRUE(spawned["ok"]["pid"].is_number()) << spawned;
    pid = spawned["ok"]["pid"].get<uint32_t>();
  });
  ASSERT_NE(pid, 0u);
  // The double waits to be killed; the application's exit kills it.
  EXPECT_TRUE(eventually([&] {
    // Gone, or a zombie waiting to be reaped: either way it runs no more.
    char text[512] = {};
    if (FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
      (void)!std::fread(text, 1, sizeof text - 1, stat);
      std::fclose(stat);
    }
    return std::string_view(text).empty() || std::string_view(text).find(") Z ") != std::string_view::npos;
  }, 10s));
}

TEST(LocalContent, AnExceptionInTheHandlerFailsTheCallAndTheApplicationGoesOn) {
  const auto throw_on_name = [](const fw::BridgeCall& call) {
    if (call.operation == "app|name") throw std::runtime_error("observer broke");
  };
  testing::internal::CaptureStderr();
  run_app("main", [](const fw::AppHandle&, const fw::Window& window) {
    wait_for_page(window, kLocalPage);
    EXPECT_EQ(call(window, "app|name"), json({{"error", {{"kind", "failed"}, {"message", "observer broke"}}}}));
    EXPECT_EQ(call(window, "app|supports_multiple_windows"), json({{"ok", true}})) << "the next call is answered";
  }, nullptr, throw_on_name);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("exception in the bridge's message handler: observer broke\n"), std::string::npos) << printed;
}

TEST(LocalContent, RefusesWhatTheGrantDoesNotName) {
  CallLog log;
  run_app("main", [&](const fw::AppHandle&, const fw::Window& window) {
    wait_for_page(window, kLocalPage);
    const std::vector<std::pair<std::string, json>> refused = {
        {"child_process|spawn", {{"program", "sh"}, {"sidecar", true}, {"args", {"-c", "touch /tmp/x"}}}},
        {"child_process|spawn", {{"program", "kestovar_sidecar"}, {"sidecar", false}}},
        {"child_process|spawn", {{"program", "/bin/kestovar_sidecar"}, {"sidecar", true}}},
        {"child_process|stdin_write", {{"pid", 1}, {"buffer", "data"}}},
        {"child_process|execute", {{"program", "kestovar_sidecar"}, {"sidecar", true}}},
        {"child_process|open", {{"path", "https://example.com/"}}},
        {"app|no_such_operation", json::object()},
    };
    for (const auto& [operation, args] : refused) {
      EXPECT_TRUE(is_refusal(call(window, operation, args))) << operation << " " << args;
    }
    // A page cannot reach the channel itself, and no API object was added.
    EXPECT_EQ(eval(window, "typeof (window.webkit && window.webkit.messageHandlers.plimsar_bridge)"), "\"undefined\"");
    EXPECT_EQ(eval(window, "typeof window.__plimsar_deliver"), "\"undefined\"");
  }, &log);
  for (const auto& c : log.snapshot()) EXPECT_FALSE(c.admitted) << c.operation;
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

}  // namespace
