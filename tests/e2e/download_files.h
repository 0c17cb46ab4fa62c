#pragma once
// What downloads leave on disk, as the download tests look for it.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace download_files {

// Every file under `root` whose name starts with one of the download names,
// and every folder a download was written into.
inline std::vector<std::filesystem::path> downloaded_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("data.bin") || name.starts_with("report.bin") || name.starts_with("chosen") ||
        name.starts_with(".plimsar-download-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Whether a download has written part of itself into its folder of work
// beside `chosen`.
inline bool part_written_beside(const std::filesystem::path& chosen) {
  std::error_code error;
  for (const auto& folder : std::filesystem::directory_iterator(chosen.parent_path(), error)) {
    if (!folder.path().filename().string().starts_with(".plimsar-download-")) continue;
    for (const auto& file : std::filesystem::directory_iterator(folder.path(), error)) {
      if (file.is_regular_file(error) && file.file_size(error) > 0 && !error) return true;
    }
  }
  return false;
}

inline std::string listing(const std::vector<std::filesystem::path>& files) {
  std::string text;
  for (const auto& file : files) text += file.string() + "\n";
  return text;
}

}  // namespace download_files
