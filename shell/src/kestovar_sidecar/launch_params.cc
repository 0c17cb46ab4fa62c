/*
 * Prepares one sidecar launch: its argument vector, its output directory, the optional browser
 * bundle path and its loopback URLs. The output directory is created with its parents by
 * create_dir_all, which calls mkdir directly so the caller sees mkdir's own errno.
 */
#include "kestovar_sidecar/launch_params.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "service_contract.h"
#include "texts.h"

namespace plimsar {
namespace {

// mkdir -p, reporting what mkdir itself says: a file in the way is "File
// exists", which names the problem better than the library's "Not a directory".
int create_dir_all(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int error = errno;
  // ENOENT means a parent is missing; the parent chain is created first and mkdir is retried. The
  // parent_path() != dir test stops at the root, whose parent is itself. For /a/b/c with only /
  // present: c fails, then b, then a is created, then b, then c.
  if (error == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (int parent = create_dir_all(dir.parent_path()); parent != 0) return parent;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  struct stat info {};
  // EEXIST counts as success only when the entry is a directory; stat follows links, so a link to
  // a directory also passes, while a plain file returns EEXIST.
  if (error == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  return error;
}

}  // namespace

std::vector<std::string> sidecar_args(uint16_t port, const std::filesystem::path& output_dir) {
  return {std::string(service_contract::kHostOption),   std::string(text::kSidecarHost),
          std::string(service_contract::kPortOption),   std::to_string(port),
          std::string(service_contract::kOutputOption), output_dir.native()};
}

fw::Result<std::filesystem::path> kestovar_output_dir(const fw::AppPaths& paths) {
  auto base = paths.local_data_dir();
  // The local data directory is preferred; if only the fallback fails too, its error is the one
  // reported.
  if (!base) base = paths.data_dir();
  if (!base) return fw::fail(std::move(base.error()).context(std::string(text::kNoDataDir)));

  const std::filesystem::path dir = *base / text::kOutputDirName;
  if (int error = create_dir_all(dir); error != 0) {
    return fw::fail(fw::os_error(error).context(std::string(text::kCreateOutputDirFailed)));
  }
  return dir;
}

std::optional<std::filesystem::path> playwright_browsers_path(const fw::AppPaths& paths) {
  auto resources = paths.resource_dir();
  if (!resources) return std::nullopt;
  std::filesystem::path candidate = *resources / text::kBrowsersDirName;
  struct stat info {};
  // Any entry that stat reaches counts; it is not checked to be a directory.
  if (::stat(candidate.c_str(), &info) != 0) return std::nullopt;
  return candidate;
}

std::string service_url(uint16_t port) {
  return std::string(text::kLoopbackUrlPrefix) + std::to_string(port) + "/";
}

std::string health_url(uint16_t port) {
  return std::string(text::kLoopbackUrlPrefix) + std::to_string(port) + std::string(text::kHealthPath);
}

}  // namespace plimsar
