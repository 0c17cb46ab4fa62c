#pragma once
// Copies what the sidecar writes, and at last its termination, to the shell's
// own standard output and standard error under "[kestovar-sidecar] ".

#include <cstdio>

#include "framework/child_process.h"
#include "framework/runtime.h"

namespace plimsar {

// Runs until the sidecar's termination line is written or the stream ends;
// owns the stream and destroys it when done. Meant to run detached.
fw::Task<void> forward_sidecar_events(fw::EventStream events);

// The same, writing to `out` in place of standard output and `err` in place of
// standard error.
fw::Task<void> forward_sidecar_events_to(fw::EventStream events, std::FILE* out, std::FILE* err);

}  // namespace plimsar
