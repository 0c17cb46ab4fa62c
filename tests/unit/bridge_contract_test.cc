// The bridge's page contract: names derived from the application's namespace,
// the isolated world's script built from them, and listener events.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge_world.h"
#include "listener_events.h"

namespace {

using fw::detail::BridgeNames;

// The six names are made by putting fixed text around the namespace: ":invoke", ":reply" and
// ":event" after it, "-bridge" for the world, "_bridge" for the handler, and "__" plus "_deliver"
// for the delivery function.
TEST(BridgeNames, DerivedFromTheNamespace) {
  const BridgeNames names = fw::detail::bridge_names("plimsar");
  EXPECT_EQ(names.invoke_event, "plimsar:invoke");
  EXPECT_EQ(names.reply_event, "plimsar:reply");
  EXPECT_EQ(names.listener_event, "plimsar:event");
  EXPECT_EQ(names.world, "plimsar-bridge");
  EXPECT_EQ(names.handler, "plimsar_bridge");
  EXPECT_EQ(names.deliver, "__plimsar_deliver");
}

// '@' marks a placeholder in the script's template, so finding no '@' left means every placeholder
// was filled; each fragment then checks that the right name landed in its own place, quoted.
TEST(BridgeWorldScript, EveryPlaceholderIsFilledWithTheApplicationsNames) {
  const std::string script = fw::detail::bridge_world_script(fw::detail::bridge_names("plimsar"));
  EXPECT_EQ(script.find('@'), std::string::npos) << script;
  for (const char* expected : {"handlers['plimsar_bridge']", "addEventListener('plimsar:invoke'",
                               "new CustomEvent('plimsar:reply'", "window['__plimsar_deliver'] =",
                               "new CustomEvent('plimsar:event'"}) {
    EXPECT_NE(script.find(expected), std::string::npos) << expected;
  }
}

// Building with a second namespace and finding no "plimsar" shows that the script's names all come
// from the namespace it was given.
TEST(BridgeWorldScript, CarriesNoOtherApplicationsNames) {
  const std::string script = fw::detail::bridge_world_script(fw::detail::bridge_names("acme"));
  EXPECT_EQ(script.find("plimsar"), std::string::npos);
  EXPECT_NE(script.find("addEventListener('acme:invoke'"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);
}

// Accepted names mix letters, digits, '/', ':', '_' and '-'; the rejected rows cover the empty
// name, spaces, quotes, a backslash, ';', '.', brackets, markup, a line break and bytes outside
// ASCII.
TEST(ListenerEvents, Names) {
  for (const char* name : {"a", "sidecar", "app/progress:step_2-b", "Z9"}) {
    EXPECT_TRUE(fw::detail::is_event_name(name)) << name;
  }
  for (const char* name : {"", " ", "a b", "a'b", "a\"b", "a\\b", "a;b", "a.b", "a(b)", "</script>", "a\nb",
                           "\xC3\xA9"}) {
    EXPECT_FALSE(fw::detail::is_event_name(name)) << '"' << name << '"';
  }
}

// The payload's text holds a quote, a line feed, ')' and a closing script tag, any of which could
// end the call early if the text were put in raw.
TEST(ListenerEvents, DeliveryScriptPassesTheDetailAsOneStringLiteral) {
  const nlohmann::json payload = {{"text", "say \"hi\"\nthen ')' and </script>"}, {"n", 3}};
  const std::string script = fw::detail::delivery_script("__app_deliver", "progress", 7, payload);
  const std::string head = "window.__app_deliver(";
  ASSERT_TRUE(script.starts_with(head)) << script;
  ASSERT_TRUE(script.ends_with(")")) << script;
  EXPECT_EQ(script.find('\n'), std::string::npos) << "a raw line break ends a script string literal";

  // The text between "window.__app_deliver(" and the final ')' must parse as one JSON string, and
  // that string must parse again as the object holding event, id and payload.
  const auto literal = nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 1));
  ASSERT_TRUE(literal.is_string());
  EXPECT_EQ(nlohmann::json::parse(literal.get<std::string>()),
            (nlohmann::json{{"event", "progress"}, {"id", 7}, {"payload", payload}}));
}

// A byte that is not valid UTF-8 must not make the delivery fail; it arrives as the three-byte
// replacement character.
TEST(ListenerEvents, BytesThatAreNotUtf8ArriveAsReplacementCharacters) {
  const std::string script = fw::detail::delivery_script("__app_deliver", "out", 1, {{"line", "bad \xFF byte"}});
  const std::string head = "window.__app_deliver(";
  const auto literal = nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 1));
  EXPECT_EQ(nlohmann::json::parse(literal.get<std::string>())["payload"]["line"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
