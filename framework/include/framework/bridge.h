#pragma once
// The script bridge: the one way a page reaches native operations. A call names
// an operation as "family|operation" and carries JSON arguments; the native side
// admits it only when the application's compiled-in grant allows it for the page
// that really sent it, and answers asynchronously through the same channel.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fw {

// The answer a page gets when the grant does not admit its call.
inline constexpr std::string_view kBridgeRefused = "refused: this page is not allowed to call this operation";
// The answer to an admitted operation that this platform cannot carry out.
inline constexpr std::string_view kBridgeUnsupported = "not supported on this platform";

// --- The grant, in its resolved form ------------------------------------------

// Which content may call: only pages served from the application's own scheme.
enum class ContentKind { Local };

struct OperationGrant {
  ContentKind content = ContentKind::Local;
  std::vector<std::string> windows;   // window labels, matched exactly
  std::vector<std::string> webviews;  // web-view labels, matched exactly; empty: through the window only
  std::optional<std::size_t> scope;   // row of Grant::scopes that the call's arguments must satisfy
  friend bool operator==(const OperationGrant&, const OperationGrant&) = default;
};

// Structured values of a scope: null, boolean, number, string, list or map.
using ScopeValue = nlohmann::json;

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  friend bool operator==(const Scope&, const Scope&) = default;
};

struct Grant {
  std::map<std::string, OperationGrant, std::less<>> operations;  // key "family|operation"
  std::vector<Scope> scopes;
};

// --- Admission ----------------------------------------------------------------

// Who sent a call, as the native side knows it: never taken from page script.
struct Caller {
  std::string frame_address;  // the sending frame's own address, reported from the bridge's isolated world
  bool top_frame = false;     // the sender is the window's page, not an iframe in it
  std::string committed;      // the address the web view last committed to
  bool navigating = false;    // a navigation away from the committed page has started
  std::string window;         // the label of the window the message arrived in
};

// True when `address` is on `scheme` (the application's own, local content).
bool is_local_address(std::string_view address, std::string_view scheme);

// The four tests: the operation is granted; the caller is local content (its
// own address, the window's committed page, and no navigation under way); the
// window's label is listed; and, for an operation with a scope, the arguments
// satisfy it.
bool admits(const Grant& grant, std::string_view operation, const Caller& caller, const nlohmann::json& args,
            std::string_view scheme);

// A scope of programs: each entry {"name": program, "sidecar": bool, "args": true}.
// The request {"program": name, "sidecar": bool} matches an entry with the same
// name and the same sidecar flag; the arguments are not examined.
bool program_scope_admits(const Scope& scope, const nlohmann::json& args);

// What the bridge decided about one call; reported to Context::bridge_observer.
struct BridgeCall {
  std::string operation;
  nlohmann::json args;
  Caller caller;
  std::string view_address;  // webkit_web_view_get_uri() at arrival: what a naive check would trust
  bool admitted = false;
};

// Every operation the bridge knows, granted or not, as "family|operation".
std::vector<std::string> bridge_operations();

}  // namespace fw
