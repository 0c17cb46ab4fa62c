#pragma once
// The shell's record of the one service process this run started.

#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <optional>

#include "framework/child_process.h"
#include "framework/process_container.h"
#include "kestovar_sidecar/listener_owner.h"
#include "kestovar_sidecar/service_end.h"

namespace plimsar {

// The running sidecar. Destroying it never stops the process.
struct KestovarHandle {
  fw::Child child;
  uint16_t port = 0;
  // What holds the service's whole family; nothing for a service started
  // without one.
  std::shared_ptr<fw::ProcessContainer> container = nullptr;
  // Learns of the service's end; nothing: not watched.
  std::shared_ptr<ServiceEnd> end = nullptr;
  // The processes that may listen on its port; nothing: not known.
  ServiceFamily family = nullptr;
};

// The recorded service while it runs.
struct RunningService {
  uint16_t port = 0;
  ServiceFamily family;
};

// The application-wide slot for the running sidecar. The lock is held only to
// read the port, to store the handle and to take it out; the one wait (take()
// for a start under way) releases it.
class KestovarState {
 public:
  // The recorded service's port; nothing when the slot is empty.
  std::optional<uint16_t> port() const;
  // The recorded service, unless the slot is empty or the service has ended.
  std::optional<RunningService> running() const;

  // Puts `handle` into the slot. Once the exit cleanup has taken the slot,
  // nothing can be stored any more: the handle is given back for the caller to
  // stop at once.
  [[nodiscard]] std::optional<KestovarHandle> store(KestovarHandle handle);

  // Announces a start of the service. False once the exit cleanup has run:
  // nothing may be started then. Until store() or end_launch(), take() waits,
  // so a service being started at the moment of exit is still stopped by it.
  bool begin_launch();
  // Ends an announced start that stored nothing (it failed).
  void end_launch();

  // Takes the handle out, leaving the slot empty and closed for good (the
  // application is exiting); first waits for an announced start to finish.
  std::optional<KestovarHandle> take();

  // Takes the handle out and leaves the slot open: for a service whose start
  // failed, or which has ended, and whose remains are stopped before the next
  // start. Call it between begin_launch() and store() or end_launch(), so an
  // exit meanwhile waits for them to be stopped.
  std::optional<KestovarHandle> take_for_new_start();

  // True once take() has run: no service may be started any more.
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::optional<KestovarHandle> slot_;
  std::condition_variable launch_ended_;
  bool closed_ = false;
  bool launching_ = false;
};

// Ends the start announced with begin_launch() on every way out of the scope
// that announced it; after a store() it changes nothing.
struct AnnouncedLaunch {
  KestovarState& state;
  explicit AnnouncedLaunch(KestovarState& announced) : state(announced) {}
  AnnouncedLaunch(const AnnouncedLaunch&) = delete;
  AnnouncedLaunch& operator=(const AnnouncedLaunch&) = delete;
  ~AnnouncedLaunch() { state.end_launch(); }
};

}  // namespace plimsar
