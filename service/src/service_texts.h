#pragma once
// The reference service's own texts. What it shares with the shell (its program
// name, options, health path and version) is in service_contract.h.

#include <string_view>

namespace kestovar::text {

inline constexpr std::string_view kServiceName = "Kestovar";
inline constexpr std::string_view kUsage = "usage: kestovar_sidecar --host HOST --port PORT --output DIR";
inline constexpr std::string_view kRootPath = "/";
inline constexpr std::string_view kHealthBodyStatus = "ok";

// Start and stop lines on standard output.
inline constexpr std::string_view kListeningOn = "listening on http://";
inline constexpr std::string_view kOutputDirLabel = "output directory";
inline constexpr std::string_view kStoppingOnSignal = "stopping on signal";

// Reasons on standard error.
inline constexpr std::string_view kCannotListen = "cannot listen on";

// Argument errors, each followed by the usage line.
inline constexpr std::string_view kMissingValue = "missing value after";
inline constexpr std::string_view kUnknownArgument = "unknown argument";
inline constexpr std::string_view kRepeatedArgument = "argument given twice";
inline constexpr std::string_view kMissingArgument = "missing argument";
inline constexpr std::string_view kInvalidHost = "not an IP address";
inline constexpr std::string_view kInvalidPort = "not a port number (0-65535)";
inline constexpr std::string_view kEmptyOutput = "the output directory must not be empty";

}  // namespace kestovar::text
