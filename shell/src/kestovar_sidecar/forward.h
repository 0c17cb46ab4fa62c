#pragma once
// Copies what the sidecar writes, and at last its termination, to the shell's
// own standard output and standard error under "[kestovar-sidecar] ". The
// shell's output never holds the service up for long: see LineSink.

#include <chrono>

#include "framework/child_process.h"
#include "framework/task.h"
#include "kestovar_sidecar/line_sink.h"

namespace plimsar {

// How the sidecar ended, as its termination line says it: code=Some(0) signal=None.
std::string end_text(const fw::Terminated& end);

// Runs until the sidecar's termination line is written or the stream ends;
// owns the stream and destroys it when done. Meant to run detached.
fw::Task<void> forward_sidecar_events(fw::EventStream events);

// The same, writing to the descriptor `out_fd` in place of standard output and
// `err_fd` in place of standard error.
fw::Task<void> forward_sidecar_events_to(fw::EventStream events, int out_fd, int err_fd,
                                         std::chrono::milliseconds stall_limit = kOutputStallLimit);

}  // namespace plimsar
