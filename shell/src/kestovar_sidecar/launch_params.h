#pragma once
// What one launch of the sidecar needs: its arguments, its output directory
// and the browser bundle it may be pointed at.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/error.h"
#include "framework/paths.h"

namespace plimsar {

// "--host" "0.0.0.0" "--port" <port> "--output" <dir>, the directory as the
// bytes of its path, whatever their encoding.
std::vector<std::string> sidecar_args(uint16_t port, const std::filesystem::path& output_dir);

// "Plimsar_Imports" in the application's (local) data directory, created with
// its parents when missing.
fw::Result<std::filesystem::path> kestovar_output_dir(const fw::AppPaths& paths);

// "playwright-browsers" in the resources directory, when an entry of any kind
// exists there (links followed).
std::optional<std::filesystem::path> playwright_browsers_path(const fw::AppPaths& paths);

// "http://127.0.0.1:<port>/" and "http://127.0.0.1:<port>/api/healthz".
std::string service_url(uint16_t port);
std::string health_url(uint16_t port);

}  // namespace plimsar
