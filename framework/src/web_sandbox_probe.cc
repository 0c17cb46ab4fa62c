#include "web_sandbox_probe.h"

#include <unistd.h>

#include <string>

#include "framework/tool_run.h"

namespace fw::detail {

Status probe_web_sandbox() {
  for (const char* program : {kBubblewrap, kDbusProxy}) {
    if (access(program, X_OK) != 0) return fail(std::string(program) + " is missing or cannot be run");
  }
  // The namespaces WebKit asks for; a user namespace only where the kernel
  // allows one, as WebKit does. About 10 ms.
  auto said = run_captured({kBubblewrap, "--unshare-user-try", "--unshare-pid", "--unshare-ipc", "--unshare-uts",
                            "--unshare-cgroup-try", "--die-with-parent", "--ro-bind", "/", "/", "/bin/echo",
                            "sandboxed"});
  if (!said) return fail(std::move(said.error()).context(std::string(kBubblewrap) + " cannot be started"));
  if (*said != "sandboxed\n") return fail(std::string(kBubblewrap) + " cannot create namespaces here");
  return {};
}

}  // namespace fw::detail
