#pragma once
// Reading a file the kernel writes (/proc, /sys/fs/cgroup): such files report
// no size, so they are read to their end in one go.

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace fw::detail {

inline std::optional<std::string> read_kernel_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return content;
}

}  // namespace fw::detail
