#include "kestovar_sidecar/launch_params.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "framework/text.h"
#include "texts.h"

namespace plimsar {

std::optional<uint16_t> active_port(const KestovarState& state) { return state.port(); }

std::vector<std::string> sidecar_args(uint16_t port, const std::filesystem::path& output_dir) {
  return {"--host",   std::string(text::kSidecarHost), "--port", std::to_string(port),
          "--output", fw::utf8_lossy(output_dir.native())};
}

fw::Result<std::filesystem::path> kestovar_output_dir(const fw::AppPaths& paths) {
  auto base = paths.local_data_dir();
  if (!base) base = paths.data_dir();
  if (!base) return fw::fail(std::move(base.error()).context(std::string(text::kNoDataDir)));

  const std::filesystem::path dir = *base / text::kOutputDirName;
  // create_directories uses mode 0777 less the umask for each directory it makes.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return fw::fail(fw::os_error(ec).context(std::string(text::kCreateOutputDirFailed)));
  }
  return dir;
}

std::optional<std::filesystem::path> playwright_browsers_path(const fw::AppPaths& paths) {
  auto resources = paths.resource_dir();
  if (!resources) return std::nullopt;
  std::filesystem::path candidate = *resources / text::kBrowsersDirName;
  struct stat info {};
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
