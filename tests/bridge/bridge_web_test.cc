// Calls through the bridge from real pages in the real web view: local content
// in the window "main" is answered, within what the grant names. What is
// refused is in bridge_refusal_test.cc.

#include <glib.h>

#include <filesystem>
#include <fstream>

#include "bridge_fixture.h"
#include "launched.h"
#include "page_server.h"

namespace {

using namespace bridge_test;

// The whole answer for an operation the grant admits but the bridge does not carry out, compared
// as one value so that both the kind and the message must match.
const json kUnsupported = {{"error", {{"kind", "unsupported"}, {"message", fw::kBridgeUnsupported}}}};

// /proc/<pid>/cmdline ends each argument with a NUL; turning each into a space gives "prog --port
// 8123 a b " with a trailing space. A process whose entry cannot be read gives an empty string.
std::string read_cmdline(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::ranges::replace(text, '\0', ' ');
  return text;
}

// The events the page's main world has received from the bridge so far.
json received_events(const fw::Window& window) {
  // eval hands back the script's value as JSON, and that value is itself a JSON text, so it is
  // parsed twice. Before collect_events has run, `|| []` makes the answer an empty array.
  const auto text = eval(window, "JSON.stringify(window.__received || [])");
  return json::parse(json::parse(text).get<std::string>());
}

// Must run before any event is expected, since it starts a fresh list and only then listens;
// calling it again drops what was collected. The trailing 1 gives the script a plain value to
// return.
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
    // The size the shell's configuration gives its one window; the web view fills the window, so
    // webview_size below reports the same numbers.
    EXPECT_EQ(call(window, "window|inner_size"), json({{"ok", {{"width", 1280}, {"height", 860}}}}));
    EXPECT_EQ(call(window, "window|get_all_windows"), json({{"ok", {"main"}}}));
    EXPECT_EQ(call(window, "window|is_visible"), json({{"ok", true}}));
    const auto monitors = call(window, "window|available_monitors");
    ASSERT_TRUE(monitors["ok"].is_array()) << monitors;
    EXPECT_GE(monitors["ok"].size(), 1u);
    EXPECT_GT(monitors["ok"][0]["size"]["width"].get<int>(), 0);
    EXPECT_TRUE(call(window, "window|cursor_position")["ok"].contains("x"));
    // The operation is granted, so a label naming no window fails the call ("failed") instead of
    // refusing it; rid 999999 below fails the same way.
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
    // For example, join of a, b/, ../c, . and d.txt is a/b/../c/./d.txt, which normalizes to
    // a/c/d.txt. Two empty parts join to ".". Normalizing an absolute path cannot climb above "/",
    // so the extra ".." vanish and the trailing slash stays. A relative path keeps its leading
    // "..".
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
    // The listen answer is a numeric id; each delivered event carries it, and unlisten takes it
    // back.
    const auto listening = call(window, "event|listen", {{"event", "ping"}});
    ASSERT_TRUE(listening["ok"].is_number()) << listening;
    EXPECT_EQ(call(window, "event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}), json({{"ok", nullptr}}));
    // Of the five emits, only payloads {n:1} and 3 should arrive. Payload 2 targets the label
    // "other", which no window here has. Payload 4 is on an event nobody listens to, and payload 5
    // is sent after unlisten.
    EXPECT_EQ(call(window, "event|emit_to", {{"target", "other"}, {"event", "ping"}, {"payload", 2}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(call(window, "event|emit_to", {{"target", "main"}, {"event", "ping"}, {"payload", 3}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(call(window, "event|emit", {{"event", "pong"}, {"payload", 4}}), json({{"ok", nullptr}}));
    // Waiting for two events only proves the wanted ones came; the sleep after the last emit gives
    // any unwanted one time to show before the exact list is compared.
    EXPECT_TRUE(eventually([&] { return received_events(window).size() >= 2; }, 10s));
    EXPECT_EQ(call(window, "event|unlisten", {{"id", listening["ok"]}}), json({{"ok", true}}));
    EXPECT_EQ(call(window, "event|emit", {{"event", "ping"}, {"payload", 5}}), json({{"ok", nullptr}}));
    std::this_thread::sleep_for(300ms);
    const json id = listening["ok"];
    EXPECT_EQ(received_events(window), json({{{"event", "ping"}, {"id", id}, {"payload", {{"n", 1}}}},
                                             {{"event", "ping"}, {"id", id}, {"payload", 3}}}));
    // A name with a quote and script characters is rejected, so it never reaches the script that
    // delivers events to the page.
    EXPECT_EQ(call(window, "event|listen", {{"event", "bad name');alert(1)//"}})["error"]["kind"], "failed");
  });
}

TEST(LocalContent, SpawnsTheSidecarByEitherNameAndKillsOnlyWhatItSpawned) {
  run_app("main", [](const fw::AppHandle&, const fw::Window& window) {
    wait_for_page(window, kLocalPage);
    collect_events(window);
    ASSERT_TRUE(call(window, "event|listen", {{"event", "sidecar"}})["ok"].is_number());

    // The first spawn names the sidecar by its short name and passes "a b" as one argument; the
    // second uses its build path. Both must start the double that lies beside the test binary.
    // Only the first names an event for its output.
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
    // The double prints its arguments, so the first event is "args: --port 8123 a b\n" tagged with
    // pid1.
    EXPECT_EQ(received_events(window)[0]["payload"], json({{"pid", pid1}, {"stdout", "args: --port 8123 a b\n"}}));

    // A process spawn did not start is out of reach.
    test_support::Launched stranger("/bin/sleep", {"30"});
    // Launched by the test, not by spawn, so kill answers false. wait_for_exit(0ms) then checks,
    // without waiting, that it still runs.
    EXPECT_EQ(call(window, "child_process|kill", {{"pid", stranger.pid()}}), json({{"ok", false}}));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(stranger.wait_for_exit(0ms)) << "the stranger must still run";

    EXPECT_EQ(call(window, "child_process|kill", {{"pid", pid1}}), json({{"ok", true}}));
    EXPECT_TRUE(eventually([&] {
      const auto events = received_events(window);
      return !events.empty() && events.back()["payload"].contains("terminated");
    }, 10s));
    // Ended by SIGKILL, so there is no exit code: code null, signal 9.
    EXPECT_EQ(received_events(window).back()["payload"]["terminated"], json({{"code", nullptr}, {"signal", 9}}));
    // A pid whose child has already ended is no longer killable, so a second kill answers false.
    EXPECT_EQ(call(window, "child_process|kill", {{"pid", pid1}}), json({{"ok", false}})) << "already gone";
    // Closing the forwarding of the second child leaves the child running.
    EXPECT_EQ(call(window, "resources|close", {{"rid", second["ok"]["rid"]}}), json({{"ok", nullptr}}));
    // Closing the resource stops only the forwarding; the child's /proc entry is still there until
    // the kill below.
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
  // pid is checked only after run_app has returned, that is, after the application has exited.
  ASSERT_NE(pid, 0u);
  // The double waits to be killed; the application's exit kills it.
  EXPECT_TRUE(eventually([&] {
    // Gone, or a zombie waiting to be reaped: either way it runs no more.
    char text[512] = {};
    // A stat file that cannot be opened leaves text empty, which counts as gone. Its form is "pid
    // (name) state ...", so ") Z " marks a zombie. Reading at most sizeof text - 1 bytes keeps a
    // terminating NUL.
    if (FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
      (void)!std::fread(text, 1, sizeof text - 1, stat);
      std::fclose(stat);
    }
    return std::string_view(text).empty() || std::string_view(text).find(") Z ") != std::string_view::npos;
  }, 10s));
}

TEST(LocalContent, AnExceptionInTheHandlerFailsTheCallAndTheApplicationGoesOn) {
  // The observer runs for each call; throwing on app|name shows that an exception in the handler
  // becomes a "failed" answer carrying the exception's message.
  const auto throw_on_name = [](const fw::BridgeCall& call) {
    if (call.operation == "app|name") throw std::runtime_error("observer broke");
  };
  // Captured before the application starts, so the line the handler prints about the exception is
  // caught.
  testing::internal::CaptureStderr();
  run_app("main", [](const fw::AppHandle&, const fw::Window& window) {
    wait_for_page(window, kLocalPage);
    EXPECT_EQ(call(window, "app|name"), json({{"error", {{"kind", "failed"}, {"message", "observer broke"}}}}));
    // An answer here shows that the handler survived the exception.
    EXPECT_EQ(call(window, "app|supports_multiple_windows"), json({{"ok", true}})) << "the next call is answered";
  }, nullptr, throw_on_name);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("exception in the bridge's message handler: observer broke\n"), std::string::npos) << printed;
}

TEST(LocalContent, RefusesWhatTheGrantDoesNotName) {
  CallLog log;
  run_app("main", [&](const fw::AppHandle&, const fw::Window& window) {
    wait_for_page(window, kLocalPage);
    // Refused here: sh even when flagged as a sidecar; the right name without the sidecar flag; an
    // absolute path to a file of the same name; stdin_write, execute and open, which the grant
    // does not name; and an unknown operation, which is refused rather than called unsupported.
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
  // No call logged in this test may have been admitted, including any the evals above might have
  // caused.
  for (const auto& c : log.snapshot()) EXPECT_FALSE(c.admitted) << c.operation;
}

}  // namespace
