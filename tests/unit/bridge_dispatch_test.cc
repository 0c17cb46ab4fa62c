// The bridge's handling of a page's message without a window system: what a
// malformed, refused, unknown or badly argued call is answered, that a call
// gets one answer only, and that a page's listeners and resources end when
// its window commits to another page. The real web view's tests cover the
// channel itself.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_core.h"
#include "listener_events.h"

namespace {

using fw::detail::BridgeState;
using fw::detail::BridgeWindow;
using fw::detail::Reply;
using fw::detail::WindowFacts;
using nlohmann::json;

// The address the window has committed to and shows in on_page, and the address message() claims
// by default; a message claiming any other address is refused.
constexpr const char* kPage = "app://localhost/index.html";

// The window shows kPage, or is on its way from it to another page.
WindowFacts on_page(bool navigating = false) {
  return {.committed = kPage, .navigating = navigating, .view_address = kPage};
}

// One Runtime for every host in this program, built on first use as a function-local static and
// kept until the program ends.
fw::Runtime& shared_runtime() {
  static fw::Runtime runtime(1);
  return runtime;
}

// A test double of the backend, since no loop or web view runs here: tasks for
// the loop's thread wait until the test runs them, and scripts for pages are
// kept with the label of their window.
class TestDoubleHost final : public fw::detail::BridgeHost {
 public:
  explicit TestDoubleHost(fw::Context context) : context_(std::move(context)) {}

  const fw::Context& context() const override { return context_; }
  fw::Runtime& runtime() override { return shared_runtime(); }
  // Tasks are queued rather than run, so whatever the bridge posts to the loop's thread happens
  // only when the test calls run_loop_tasks, and delivered stays empty until then.
  void run_on_main(std::move_only_function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  void deliver(BridgeWindow& window, const std::string& script) override {
    delivered.emplace_back(window.label, script);
  }
  // Spawning is passed straight through to the command, since no window system is needed for it.
  fw::Result<fw::Spawned> spawn(const fw::Command& command) override { return command.spawn(); }

  // The queue is swapped out under the lock and the tasks run after it is released, so a task that
  // queues another one does not block on mutex_; tasks queued during the run wait for the next
  // call.
  void run_loop_tasks() {
    std::vector<std::move_only_function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  // Not guarded by mutex_: deliver is only reached from tasks that run_loop_tasks runs on the
  // test's thread.
  std::vector<std::pair<std::string, std::string>> delivered;  // window label, script

 private:
  fw::Context context_;
  std::mutex mutex_;
  std::vector<std::move_only_function<void()>> tasks_;
};

// Each named operation is granted for the windows "main" and "second"; an operation not named here
// is refused. "Test App" is the name app|name answers with.
fw::Context granting(std::vector<std::string> operations) {
  fw::Context context;
  context.config.product_name = "Test App";
  context.config.scheme = "app";
  context.config.bridge_namespace = "app";
  fw::OperationGrant both_windows;
  both_windows.windows = {"main", "second"};
  fw::Grant grant;
  for (auto& name : operations) grant.operations[name] = both_windows;
  context.grant = std::make_shared<const fw::Grant>(std::move(grant));
  return context;
}

// The bridge with the operation families that need no toolkit, the grant
// naming `granted` for the windows "main" and "second", and an observer.
struct BridgeUnderTest {
  // observed is declared before host, so it exists when the observer that appends to it is built
  // into the host's context, and state is declared last, so the host and table it refers to
  // already exist.
  explicit BridgeUnderTest(std::vector<std::string> granted) : host(observed_context(std::move(granted))) {
    // Only families that need no toolkit are added; "menu|new" is therefore answered by the
    // unsupported family, as the case table expects.
    for (auto add : {fw::detail::add_app_operations, fw::detail::add_event_operations,
                     fw::detail::add_resource_operations, fw::detail::add_unsupported_operations}) {
      add(table);
    }
  }
  fw::Context observed_context(std::vector<std::string> granted) {
    fw::Context context = granting(std::move(granted));
    // Each call that reaches admission is recorded here, whether it is refused or admitted.
    context.bridge_observer = [this](const fw::BridgeCall& call) { observed.push_back(call); };
    return context;
  }

  // Sends `message` from `window`'s page, as it is on `facts`; the answer it got, parsed.
  std::vector<json> call(const std::string& message, const std::shared_ptr<BridgeWindow>& window,
                         const WindowFacts& facts = on_page()) {
    std::vector<json> answers;
    // Every answer passed to the Reply is parsed and collected, so a test can count how many
    // answers one message got.
    fw::detail::receive_message(state, message, window, facts,
                                Reply([&answers](std::string text) { answers.push_back(json::parse(text)); }));
    return answers;
  }
  json call_from(const std::shared_ptr<BridgeWindow>& window, const std::string& operation, const json& args) {
    const json message = {{"operation", operation}, {"args", args}, {"top", true}, {"address", kPage}};
    auto answers = call(message.dump(), window);
    // Anything other than exactly one answer becomes a string naming the count, so a mismatch
    // shows in the failed expectation instead of reading past the vector.
    return answers.size() == 1 ? answers[0] : json("answered " + std::to_string(answers.size()) + " times");
  }

  std::vector<fw::BridgeCall> observed;
  TestDoubleHost host;
  fw::detail::OperationTable table;
  BridgeState state{host, table, "app"};
};

std::shared_ptr<BridgeWindow> window_labelled(std::string label) {
  return std::make_shared<BridgeWindow>(BridgeWindow{.label = std::move(label)});
}

// The shape of a failure answer: an "error" object holding a kind and a message.
json error(std::string_view kind, std::string_view message) {
  return {{"error", {{"kind", kind}, {"message", message}}}};
}

// json::value returns "" when the pointer names no member, so a missing error field compares
// unequal instead of throwing.
std::string text_at(const json& answer, const char* pointer) { return answer.value(json::json_pointer(pointer), ""); }

// What the observer saw of a message: nothing (it never reached admission),
// a refused call, or an admitted one.
enum class Seen { kNothing, kRefused, kAdmitted };

struct MessageCase {
  const char* what;
  std::string message;
  WindowFacts facts;
  bool window_open;
  json answer;  // a string: a failure whose message starts with it
  Seen seen;
};

// top false stands for a message from an iframe, and address is the page address the message
// claims.
std::string message(const char* operation, json args, bool top = true, const char* address = kPage) {
  return json{{"operation", operation}, {"args", std::move(args)}, {"top", top}, {"address", address}}.dump();
}

// The first four rows fail before admission and are never observed; refusals by grant, frame,
// address or navigation are observed as refused; failures found after admission, such as an
// unknown operation or bad arguments, are observed as admitted. Null arguments count as an empty
// object, but 5 is refused.
std::vector<MessageCase> message_cases() {
  const json refused = error("refused", fw::kBridgeRefused);
  const json name = {{"ok", "Test App"}};
  const json none = json::object();
  return {
      {"not JSON", "{operation:", on_page(), true, refused, Seen::kNothing},
      {"not an object", "[\"app|name\"]", on_page(), true, refused, Seen::kNothing},
      {"no operation", R"({"args": {}, "top": true})", on_page(), true, refused, Seen::kNothing},
      {"window gone", message("app|name", none), on_page(), false, refused, Seen::kNothing},
      {"granted", message("app|name", none), on_page(), true, name, Seen::kAdmitted},
      {"null arguments", message("app|name", nullptr), on_page(), true, name, Seen::kAdmitted},
      {"arguments not an object", message("app|name", 5), on_page(), true, refused, Seen::kRefused},
      {"not granted", message("app|version", none), on_page(), true, refused, Seen::kRefused},
      {"from an iframe", message("app|name", none, false), on_page(), true, refused, Seen::kRefused},
      {"from another address", message("app|name", none, true, "http://127.0.0.1/"), on_page(), true, refused,
       Seen::kRefused},
      {"while navigating away", message("app|name", none), on_page(true), true, refused, Seen::kRefused},
      {"unknown operation", message("nothing|here", none), on_page(), true,
       error("failed", "no such operation: nothing|here"), Seen::kAdmitted},
      {"missing argument", message("event|unlisten", none), on_page(), true, "invalid arguments: ", Seen::kAdmitted},
      {"argument of the wrong type", message("event|unlisten", {{"id", "seven"}}), on_page(), true,
       "invalid arguments: ", Seen::kAdmitted},
      {"invalid event name", message("event|listen", {{"event", "a b"}}), on_page(), true,
       error("failed", "an event name is required"), Seen::kAdmitted},
      {"unsupported here", message("menu|new", none), on_page(), true, error("unsupported", fw::kBridgeUnsupported),
       Seen::kAdmitted},
  };
}

// The grant names every operation in the rows except "app|version", so "not granted" is the only
// row refused by the grant, and "nothing|here" is granted and then fails as unknown.
TEST(BridgeDispatch, EachMessageGetsItsOneAnswer) {
  for (const auto& c : message_cases()) {
    SCOPED_TRACE(c.what);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      BridgeUnderTest bridge({"app|name", "nothing|here", "event|unlisten", "event|listen", "menu|new"});
      const auto answers = bridge.call(c.message, c.window_open ? window_labelled("main") : nullptr, c.facts);
      ASSERT_EQ(answers.size(), 1u);
      // A string answer only checks the kind and the start of the message, since the
      // invalid-argument message continues with details that vary.
      if (c.answer.is_string()) {
        EXPECT_EQ(text_at(answers[0], "/error/kind"), "failed");
        EXPECT_TRUE(text_at(answers[0], "/error/message").starts_with(c.answer.get<std::string>())) << answers[0];
      } else {
        EXPECT_EQ(answers[0], c.answer);
      }
      // Whatever reaches admission is shown to the observer, refused or not.
      ASSERT_EQ(bridge.observed.size(), c.seen == Seen::kNothing ? 0u : 1u);
      if (c.seen != Seen::kNothing) {
        EXPECT_EQ(bridge.observed[0].admitted, c.seen == Seen::kAdmitted);
      }
    }();
  }
}

// The message carries window, navigating and committed fields of its own; the expectations show
// they are ignored, with the window taken from the BridgeWindow and the committed page and
// navigation state taken from the facts. The frame address is still the message's address, and the
// missing args become an empty object.
TEST(BridgeDispatch, TheCallerIsWhatTheBackendKnowsNotWhatTheMessageClaims) {
  BridgeUnderTest bridge({"app|name"});
  const json message = {{"operation", "app|name"}, {"top", true},       {"address", kPage},
                        {"window", "main"},        {"navigating", true}, {"committed", "app://localhost/forged"}};
  bridge.call(message.dump(), window_labelled("second"),
              {.committed = kPage, .navigating = false, .view_address = "app://localhost/next.html"});
  ASSERT_EQ(bridge.observed.size(), 1u);
  const auto& call = bridge.observed[0];
  EXPECT_EQ(call.caller.window, "second");
  EXPECT_EQ(call.caller.committed, kPage);
  EXPECT_FALSE(call.caller.navigating);
  EXPECT_EQ(call.caller.frame_address, kPage);
  EXPECT_EQ(call.view_address, "app://localhost/next.html");
  EXPECT_EQ(call.args, json::object());
}

TEST(BridgeReply, OnlyTheFirstAnswerIsSent) {
  std::mutex mutex;
  std::vector<std::string> sent;
  {
    // Eight threads race to answer through copies of one Reply, and exactly one text must be sent,
    // so the copies share whether an answer has gone out. The jthreads join when the block ends,
    // so sent is complete before it is checked.
    const Reply reply([&](std::string text) {
      std::lock_guard lock(mutex);
      sent.push_back(std::move(text));
    });
    std::vector<std::jthread> answering;
    for (int i = 0; i < 8; ++i) {
      answering.emplace_back([reply, i] {
        if (i % 2) {
          reply.ok(i);
        } else {
          reply.fail("late");
        }
      });
    }
  }
  ASSERT_EQ(sent.size(), 1u);
  const json first = json::parse(sent[0]);
  const bool odd_ok = first.contains("ok") && first["ok"].get<int>() % 2 == 1;
  // Either thread kind can win: an odd value answered with ok, or an even thread's "late" failure.
  EXPECT_TRUE(odd_ok || first == error("failed", "late")) << first;

  sent.clear();
  // Answering one after another on a single thread: the first ok is sent and the refused and
  // unsupported answers after it are dropped.
  const Reply reply([&](std::string text) { sent.push_back(std::move(text)); });
  reply.ok("first");
  reply.refused();
  reply.unsupported();
  EXPECT_EQ(sent, std::vector<std::string>{R"({"ok":"first"})"});
}

TEST(BridgeListeners, EndWithThePageThatRegisteredThem) {
  BridgeUnderTest bridge({"event|listen", "event|emit", "event|emit_to", "resources|close"});
  const auto main = window_labelled("main");
  const auto second = window_labelled("second");
  // Registration order gives main's listener id 1 and second's id 2, which is what the expected
  // delivery scripts use.
  const json listened_main = bridge.call_from(main, "event|listen", {{"event", "ping"}});
  ASSERT_TRUE(listened_main.contains("ok")) << listened_main;
  ASSERT_TRUE(bridge.call_from(second, "event|listen", {{"event", "ping"}}).contains("ok"));

  // Clears earlier deliveries, emits from main, runs the queued loop tasks that carry the
  // deliveries, and returns the labels of the windows reached, in order.
  const auto delivered_to = [&](const json& emit_args, const char* operation) {
    bridge.host.delivered.clear();
    EXPECT_EQ(bridge.call_from(main, operation, emit_args), json({{"ok", nullptr}}));
    bridge.host.run_loop_tasks();
    std::vector<std::string> labels;
    for (const auto& [label, script] : bridge.host.delivered) {
      EXPECT_EQ(script, fw::detail::delivery_script("__app_deliver", "ping", label == "main" ? 1 : 2, {{"n", 1}}));
      labels.push_back(label);
    }
    return labels;
  };
  const json ping = {{"event", "ping"}, {"payload", {{"n", 1}}}};
  EXPECT_EQ(delivered_to(ping, "event|emit"), (std::vector<std::string>{"main", "second"}));
  json to_second = ping;
  to_second["target"] = "second";
  EXPECT_EQ(delivered_to(to_second, "event|emit_to"), std::vector<std::string>{"second"});

  // A resource of each window, as spawn leaves one.
  std::vector<std::string> closed;
  // Resources are put into the state directly, each with its owning window's label and a close
  // action that records that label.
  for (const auto& [rid, label] : {std::pair{100u, "main"}, std::pair{101u, "second"}}) {
    bridge.state.resources[rid] = {label, [&closed, label] { closed.push_back(label); }};
  }
  // main cannot close a resource owned by second: it is answered as if no resource had that id,
  // and nothing is closed.
  EXPECT_EQ(bridge.call_from(main, "resources|close", {{"rid", 101}}), error("failed", "no resource with id 101"));

  // Committing main to another page closes only main's resources and drops only its listeners, so
  // later emits reach second alone, and second can still close its own resource 101.
  fw::detail::bridge_page_committed(bridge.state, *main);
  EXPECT_EQ(closed, std::vector<std::string>{"main"});
  EXPECT_EQ(delivered_to(ping, "event|emit"), std::vector<std::string>{"second"});
  EXPECT_EQ(bridge.call_from(second, "resources|close", {{"rid", 101}}), json({{"ok", nullptr}}));
  EXPECT_EQ(closed, (std::vector<std::string>{"main", "second"}));
}

}  // namespace
