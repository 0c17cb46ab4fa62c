#pragma once
// Descendants of the stand-in service that try to leave its family the ways
// real daemons do, each recording "up escapee <pid>" in the service's log.

#include <sys/types.h>

#include <string>

namespace helper {

// Shared with the stand-in service's main file.
extern int g_log;
void record(const std::string& line);
void become(const char* role);
pid_t own_pid();
[[noreturn]] void sleep_forever();

// argv[1] of a re-executed descendant: <service> --descendant <kind> <log>
inline constexpr const char* kDescendantArg = "--descendant";

// Starts the descendant that `mode` names:
//   escape-env-clear   re-executes with an empty environment, calls setsid and
//                      forks twice
//   escape-title       setsid, forks twice, then overwrites its argument and
//                      environment area with a title, as setproctitle does
//   escape-nondumpable setsid, forks twice, and turns non-dumpable
//   escape-hopper      setsid, then forks to a new id every few milliseconds,
//                      each parent exiting
//   escape-reexec      ignores SIGTERM and re-executes itself with an empty
//                      environment, staying the service's child
void start_family_escape(const std::string& mode, char** argv, char** envp);

// The re-executed descendants' main.
int run_descendant(int argc, char** argv);

}  // namespace helper
