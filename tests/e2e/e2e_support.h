#pragma once
// A shell (the harness running the shell's own wiring) in a throw-away
// installation, with the sidecar the test chose beside it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "clean_exit.h"
#include "eventually.h"
#include "install_dir.h"
#include "launched.h"

namespace e2e {

using namespace std::chrono_literals;

// The file's contents, or nothing when reading fails (a /proc file whose
// process was reaped after the open fails with ESRCH, which the standard
// library reports by throwing).
inline std::string read_file(const std::filesystem::path& path) {
  std::string text;
  try {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
  }
  return text;
}

inline bool alive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  // A zombie is dead for our purposes: it runs nothing and holds no port.
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (text.empty()) return kill(pid, 0) == 0;  // reaped while being read
  const auto close = text.rfind(')');
  return close == std::string::npos || text.size() < close + 3 || text[close + 2] != 'Z';
}

// Waits until none of `pids` is alive; true when that happened in time.
inline bool all_gone(const std::vector<pid_t>& pids, std::chrono::milliseconds timeout) {
  return test_support::eventually([&] { return std::ranges::none_of(pids, alive); }, timeout);
}

// The lines "up ROLE PID" of the stand-in service's log, as role → pid.
inline std::map<std::string, pid_t> recorded_pids(const std::filesystem::path& log) {
  std::map<std::string, pid_t> pids;
  std::istringstream lines(read_file(log));
  std::string word, role;
  pid_t pid = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    if (fields >> word >> role >> pid && word == "up") pids[role] = pid;
  }
  return pids;
}

// Waits until the stand-in recorded every role in `roles`.
inline std::map<std::string, pid_t> wait_for_roles(const std::filesystem::path& log,
                                                   const std::vector<std::string>& roles) {
  std::map<std::string, pid_t> pids;
  test_support::eventually(
      [&] {
        pids = recorded_pids(log);
        return std::ranges::all_of(roles, [&](const std::string& role) { return pids.contains(role); });
      },
      30s);
  return pids;
}

inline std::vector<pid_t> pids_of(const std::map<std::string, pid_t>& recorded) {
  std::vector<pid_t> pids;
  for (const auto& [role, pid] : recorded) pids.push_back(pid);
  return pids;
}

// What a shell is started with, besides what ShellRun::launch adds.
inline test_support::LaunchOptions shell_options(std::vector<std::string> args,
                                                 std::map<std::string, std::optional<std::string>> env = {},
                                                 int stdout_fd = -1) {
  test_support::LaunchOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  options.stdout_fd = stdout_fd;
  return options;
}

struct ShellRun {
  test_support::InstallDir install;
  std::filesystem::path log = install.root / "service.log";
  std::unique_ptr<test_support::Launched> shell;

  // `sidecar`: the program to place beside the shell, or empty for none.
  void start(const std::filesystem::path& sidecar, const std::string& mode, std::vector<std::string> args = {},
             std::map<std::string, std::optional<std::string>> env = {}) {
    install_programs(sidecar);
    shell = launch(mode, shell_options(std::move(args), std::move(env)));
  }

  // Copies the shell program (the harness, or the shipped executable) and,
  // unless empty, `sidecar` into the installation.
  void install_programs(const std::filesystem::path& sidecar,
                        const std::filesystem::path& shell_program = SHELL_HARNESS) const {
    install.add(shell_program, "plimsar");
    if (!sidecar.empty()) install.add(sidecar, "kestovar_sidecar");
  }

  // Starts a shell of this installation, copying nothing: it may run beside
  // another one, or after one whose service still runs. The data directory is
  // the installation's unless `options` name one. With `wrapper`, the shell
  // runs under that program (its first argument is the shell).
  std::unique_ptr<test_support::Launched> launch(const std::string& mode, test_support::LaunchOptions options,
                                                 const std::filesystem::path& wrapper = {}) const {
    options.env.try_emplace("XDG_DATA_HOME", install.data.string());
    options.env.try_emplace("XDG_CACHE_HOME", (install.root / "cache").string());
    // No session bus unless the test brings one (GLib would look for one in
    // the runtime directory): shells of one installation that run side by
    // side would otherwise be one application.
    options.env.try_emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    std::filesystem::create_directories(install.root / "runtime");
    std::filesystem::permissions(install.root / "runtime", std::filesystem::perms::owner_all);
    options.env.try_emplace("XDG_RUNTIME_DIR", (install.root / "runtime").string());
    options.env["HELPER_SERVICE_MODE"] = mode;
    options.env["HELPER_SERVICE_LOG"] = log.string();
    if (wrapper.empty()) return std::make_unique<test_support::Launched>(install.bin / "plimsar", std::move(options));
    options.args.insert(options.args.begin(), (install.bin / "plimsar").string());
    return std::make_unique<test_support::Launched>(wrapper, std::move(options));
  }

  // Writes an executable shell script `name` into the installation.
  std::filesystem::path script(const std::string& name, const std::string& body) const {
    const auto path = install.root / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    return path;
  }

  // Starts a shell of this installation as an ordinary user, as people run
  // it: run by root, the shell turns WebKit's sandbox off (it would write into
  // /), so a test of what works inside the sandbox runs the shell as nobody.
  // The installation (made before this call) and the display's key become
  // that user's; run by anyone else, this is `launch`. `become_nobody`, when
  // given, is the program that turns root into nobody and runs its arguments.
  std::unique_ptr<test_support::Launched> launch_as_ordinary_user(
      const std::string& mode, test_support::LaunchOptions options,
      const std::filesystem::path& become_nobody = {}) const {
    if (geteuid() != 0) return launch(mode, std::move(options));
    const std::string nobody = "65534";
    if (const char* xauthority = std::getenv("XAUTHORITY")) {
      std::filesystem::copy_file(xauthority, install.root / "Xauthority",
                                 std::filesystem::copy_options::overwrite_existing);
      options.env["XAUTHORITY"] = (install.root / "Xauthority").string();
    }
    options.env["HOME"] = install.root.string();
    std::filesystem::create_directories(install.root / "runtime");  // before it changes hands
    const auto wrapper =
        !become_nobody.empty()
            ? become_nobody
            : script("as_nobody.sh", "exec setpriv --reuid=" + nobody + " --regid=" + nobody + " --clear-groups -- \"$@\"");
    if (std::system(("chown -R " + nobody + ":" + nobody + " " + install.root.string()).c_str()) != 0) {
      throw std::runtime_error("cannot hand the installation to nobody");
    }
    return launch(mode, std::move(options), wrapper);
  }

  // The value of the first "NAME: value" line the harness wrote.
  std::string reported(const std::string& name) const {
    const std::string out = shell->out();
    const auto at = out.find(name + ": ");
    if (at == std::string::npos) return "";
    const auto end = out.find('\n', at);
    return out.substr(at + name.size() + 2, end - at - name.size() - 2);
  }

  std::optional<uint16_t> service_port() const {
    std::smatch match;
    const std::string text = read_file(log);
    if (std::regex_search(text, match, std::regex("--port (\\d+)"))) return static_cast<uint16_t>(std::stoi(match[1]));
    return std::nullopt;
  }
};

// How many visible windows `xdotool search --onlyvisible <criteria>` finds;
// -1 when it cannot be asked.
inline int visible_windows(const std::string& criteria) {
  const std::string command = "xdotool search --onlyvisible " + criteria + " 2>/dev/null | wc -l";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return -1;
  int count = -1;
  if (std::fscanf(out, "%d", &count) != 1) count = -1;
  pclose(out);
  return count;
}

using test_support::expect_clean_exit;
using test_support::quit_cleanly;

// The shell ended with status 0 within 30 s, and said ExitRequested and Exit
// on the way (run with --report).
inline void expect_status_zero(test_support::Launched& shell) {
  ASSERT_NO_FATAL_FAILURE(expect_clean_exit(shell, std::chrono::seconds(30)));
  const std::string out = shell.out();
  EXPECT_NE(out.find("event: exit-requested\n"), std::string::npos) << out;
  EXPECT_NE(out.find("event: exit\n"), std::string::npos) << out;
}

}  // namespace e2e
