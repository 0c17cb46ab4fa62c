#pragma once
// The kernel-held container of the service's family: one per run, named after
// the shell that made it, so that the next start can tell a leftover of a
// shell that no longer runs from the container of one that does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/process_container.h"

namespace plimsar {

// "kestovar-service-<PID namespace>-<shell pid>-<shell start time>" for this
// shell; the namespace is the inode number of /proc/self/ns/pid.
std::string service_container_name();

// Whether a group of that name belongs to a shell of the PID namespace
// `own_namespace` that no longer runs. Names that are not of that form, and
// groups of shells in other namespaces, are never taken for leftovers.
bool service_container_abandoned(std::string_view name, std::optional<uint64_t> own_namespace);

// The strongest container this shell can make for its service. When it is
// not a control group, says once on standard error what holds the family.
fw::ProcessContainer prepare_service_container();

// At start: ends the families left in the control groups of shells that no
// longer run.
void end_abandoned_service_containers();

}  // namespace plimsar
