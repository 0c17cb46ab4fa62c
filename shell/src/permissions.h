#pragma once
// What web content may call through the bridge: one grant, compiled in with the
// configuration and never changed at run time.

#include "framework/bridge.h"

namespace plimsar {

// The grant in its resolved form: every granted operation for local content in
// the window "main", with the spawn scope for the sidecar.
fw::Grant permission_grant();

}  // namespace plimsar
