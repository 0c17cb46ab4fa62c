#pragma once
// The agreement between the shell and the service it starts: how the service
// is found and started, where it says it is ready, and the version both show.

#include <string_view>

namespace service_contract {

// The service's executable, shipped beside the shell's.
inline constexpr std::string_view kProgramName = "kestovar_sidecar";
// The version of the product the two make up.
inline constexpr std::string_view kVersion = "0.1.0";

// The service is started as <program> --host HOST --port PORT --output DIR.
inline constexpr std::string_view kHostOption = "--host";
inline constexpr std::string_view kPortOption = "--port";
inline constexpr std::string_view kOutputOption = "--output";

// Answers 2xx once the service is ready.
inline constexpr std::string_view kHealthPath = "/api/healthz";

}  // namespace service_contract
