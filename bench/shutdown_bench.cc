// Shutdown: from the exit request to the moment no process of the service's
// tree is alive, for a service with three descendants, with the process table
// as it is and with 2,000 extra idle processes on the machine; and how long
// the cleanup blocks the event loop, split into its steps.
//
//   shutdown_bench [--runs N] [--extra-processes M]
//
// The cleanup runs here as the shell runs it on its loop's thread: the real
// cleanup_kestovar_sidecar on a KestovarState holding a real child started
// through the framework's child-process facility, in the container the shell
// would make for it here (the kind is printed). Each process of the tree is
// watched through a pidfd, so its end is seen the moment it happens, even while
// the cleanup is still busy with its last steps.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "framework/child_process.h"
#include "kestovar_sidecar/service_container.h"
#include "kestovar_sidecar/shutdown_cleanup.h"
#include "kestovar_sidecar/state.h"

namespace {

using namespace std::chrono_literals;

// The stand-in service's tree, deep and wide, so that a sweep has to go both
// ways; only the service listens on the port.
constexpr char kServiceTree[] = "service(worker-a(worker-a1),worker-b)";

constexpr double kTargetMedianMs = 100;

std::optional<uint16_t> free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::optional<uint16_t> port;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Idle processes that crowd the process table, as on a busy desktop. Each
// dies with us (SIGKILL when our thread ends, checked against a race at its
// start) and on its own after fifteen minutes; the destructor ends and reaps
// them all, so they are gone at the end whatever happened in between.
class IdleCrowd {
 public:
  explicit IdleCrowd(int count) {
    const pid_t parent = getpid();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        alarm(900);
        for (;;) pause();
      }
      if (pid < 0) break;
      pids_.push_back(pid);
    }
  }
  ~IdleCrowd() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  IdleCrowd(const IdleCrowd&) = delete;
  IdleCrowd& operator=(const IdleCrowd&) = delete;
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

const char* kind_name(fw::ContainerKind kind) {
  switch (kind) {
    case fw::ContainerKind::kControlGroup:
      return "a control group";
    case fw::ContainerKind::kPidNamespace:
      return "a PID namespace";
    case fw::ContainerKind::kNone:
      break;
  }
  return "no container (the mark only)";
}

struct Run {
  const char* kind = "";
  double tree_gone_ms = 0, blocked_ms = 0, sweep_ms = 0, kill_ms = 0, port_ms = 0, mark_ms = 0, container_ms = 0;
};

struct Tree {
  std::map<std::string, pid_t> pids;  // role -> pid
};

std::optional<Tree> wait_for_tree(const std::filesystem::path& log, std::chrono::milliseconds timeout) {
  Tree tree;
  const bool up = test_support::eventually(
      [&] {
        tree.pids.clear();
        std::istringstream lines(bench::read_text(log));
        std::string word, role;
        pid_t pid = 0;
        while (lines >> word >> role >> pid) tree.pids[role] = pid;
        return tree.pids.size() == 4;
      },
      timeout, 5ms);
  if (!up) return std::nullopt;
  return tree;
}

// Stamps the moment the last of `pids` ends, or nothing within `timeout`.
std::optional<int64_t> wait_until_all_end(const std::vector<int>& pidfds, std::chrono::milliseconds timeout) {
  std::vector<pollfd> waiting;
  for (const int fd : pidfds) waiting.push_back({fd, POLLIN, 0});
  const int64_t deadline = bench::now_ns() + std::chrono::nanoseconds(timeout).count();
  int64_t last = 0;
  while (!waiting.empty()) {
    const int64_t left_ms = (deadline - bench::now_ns()) / 1'000'000;
    if (left_ms <= 0) return std::nullopt;
    if (poll(waiting.data(), waiting.size(), static_cast<int>(left_ms)) <= 0) continue;
    last = bench::now_ns();
    std::erase_if(waiting, [](const pollfd& p) { return p.revents != 0; });
  }
  return last;
}

std::optional<Run> run_once(const std::filesystem::path& log) {
  const auto port = free_port();
  if (!port) return std::nullopt;
  std::filesystem::remove(log);
  auto container = std::make_shared<fw::ProcessContainer>(plimsar::prepare_service_container());
  auto spawned = fw::Command(PROCESS_TREE_HELPER)
                     .args({"service", log.string(), std::to_string(*port), kServiceTree})
                     .contain(container->entry())
                     .spawn();
  if (!spawned) {
    std::printf("  cannot start the stand-in: %s\n", spawned.error().one_line().c_str());
    return std::nullopt;
  }
  const uint32_t service = spawned->child.pid();
  container->started(service);
  const char* kind = kind_name(container->kind());
  const auto tree = wait_for_tree(log, 10s);
  std::vector<int> pidfds;
  std::vector<pid_t> members;
  if (tree) {
    for (const auto& [role, pid] : tree->pids) {
      members.push_back(pid);
      pidfds.push_back(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    }
  }

  plimsar::KestovarState state;
  (void)state.store(
      plimsar::KestovarHandle{.child = std::move(spawned->child), .port = *port, .container = std::move(container)});
  std::optional<int64_t> gone;
  std::thread watcher;
  if (tree) watcher = std::thread([&] { gone = wait_until_all_end(pidfds, 10s); });

  plimsar::ShutdownTimings timings;
  const int64_t requested = bench::now_ns();
  plimsar::cleanup_kestovar_sidecar(state, &timings);
  const int64_t returned = bench::now_ns();
  if (watcher.joinable()) watcher.join();

  // Whatever survived is ended here so the next run starts clean; the workers
  // came to us when the service died, so we reap them.
  for (const pid_t pid : members) {
    if (bench::alive(pid)) kill(pid, SIGKILL);
  }
  test_support::eventually(
      [&] {
        return std::ranges::all_of(members, [&](pid_t pid) {
          // The facility reaps its own child.
          return pid == static_cast<pid_t>(service) || waitpid(pid, nullptr, WNOHANG) != 0;
        });
      },
      2s, 1ms);
  for (const int fd : pidfds) close(fd);
  if (!tree || !gone) {
    std::printf("  %s\n", tree ? "the tree was still alive 10 s after the exit request" : "the stand-in never came up");
    return std::nullopt;
  }
  const auto ms = [](std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; };
  return Run{.kind = kind,
             .tree_gone_ms = bench::ms_between(requested, *gone),
             .blocked_ms = bench::ms_between(requested, returned),
             .sweep_ms = ms(timings.tree_sweep),
             .kill_ms = ms(timings.forced_kill),
             .port_ms = ms(timings.port_sweep),
             .mark_ms = ms(timings.mark_sweep),
             .container_ms = ms(timings.container_end)};
}

void print_row(const char* label, const bench::Summary& s) {
  std::printf("  %-40s median %8.2f ms   p95 %8.2f ms   min %8.2f   max %8.2f   (n=%zu)\n", label, s.median, s.p95,
              s.min, s.max, s.count);
}

// Runs the scenario and prints it; returns the median to the tree's end, or
// nothing when a run failed.
std::optional<double> scenario(const char* title, int runs, const std::filesystem::path& dir) {
  std::printf("\n%s: %zu processes in the table\n", title, bench::process_table().size());
  std::vector<double> gone, blocked, sweep, forced, port, mark, contained;
  int failures = 0;
  const char* kind = "";
  for (int run = 0; run < runs; ++run) {
    const auto result = run_once(dir / "tree.log");
    if (!result) {
      ++failures;
      continue;
    }
    kind = result->kind;
    gone.push_back(result->tree_gone_ms);
    blocked.push_back(result->blocked_ms);
    sweep.push_back(result->sweep_ms);
    forced.push_back(result->kill_ms);
    port.push_back(result->port_ms);
    mark.push_back(result->mark_ms);
    contained.push_back(result->container_ms);
    std::printf(
        "  run %2d  tree gone %7.1f ms   loop blocked %7.1f ms = sweep %7.1f + kill %5.2f + port %7.1f + mark %7.1f"
        " + container %5.2f\n",
        run + 1, result->tree_gone_ms, result->blocked_ms, result->sweep_ms, result->kill_ms, result->port_ms,
        result->mark_ms, result->container_ms);
    std::fflush(stdout);
  }
  std::printf("  the service's family was held in %s\n", kind);
  print_row("exit request -> no process of the tree", bench::summarize(gone));
  print_row("event loop blocked by the cleanup", bench::summarize(blocked));
  print_row("  tree sweep (pgrep + kill per process)", bench::summarize(sweep));
  print_row("  forced kill of the service", bench::summarize(forced));
  print_row("  port sweep (lsof, kill per listener)", bench::summarize(port));
  print_row("  mark sweep (/proc, pidfds, grace)", bench::summarize(mark));
  print_row("  container's end (kernel)", bench::summarize(contained));
  if (failures) {
    std::printf("  %d run(s) failed\n", failures);
    return std::nullopt;
  }
  return bench::summarize(gone).median;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::runs_from_args(argc, argv, 12);
  int extra = 2000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--extra-processes") extra = std::clamp(std::atoi(argv[i + 1]), 0, 10000);
  }
  // The service's workers come to us when it dies, so we can reap them.
  bench::become_subreaper();
  bench::survive_closed_output();
  bench::TempDir scratch("plimsar-shutdown-bench");

  std::printf("Shutdown: exit request to the end of a service tree of four processes (service, two workers,\n"
              "one grand-worker), %d runs per scenario\n", runs);
  const auto ordinary = scenario("Process table as it is", runs, scratch.path);
  std::optional<double> crowded;
  {
    IdleCrowd crowd(extra);
    const std::string title = "With " + std::to_string(crowd.size()) + " extra idle processes";
    crowded = scenario(title.c_str(), runs, scratch.path);
  }
  std::printf("\nextra processes ended; %zu processes in the table\n", bench::process_table().size());
  if (ordinary) {
    std::printf("Target, ordinary table: median under %.0f ms: %.1f ms, %s\n", kTargetMedianMs, *ordinary,
                *ordinary < kTargetMedianMs ? "met" : "NOT met");
  }
  return ordinary && crowded ? 0 : 1;
}
