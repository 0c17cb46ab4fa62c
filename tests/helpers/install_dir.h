#pragma once
// A throw-away installation: bin/ with a copy of a shell executable and, if the
// test wants one, a sidecar beside it; data/ for the application's files.

#include <stdlib.h>

#include <filesystem>

namespace test_support {

struct InstallDir {
  std::filesystem::path root, bin, data;

  InstallDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plimsar-install-XXXXXX").string();
    root = mkdtemp(pattern.data());
    bin = root / "bin";
    data = root / "data";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(data);
  }
  ~InstallDir() { std::filesystem::remove_all(root); }

  // Copies (never links: the kernel reports a link's target as the executable,
  // so a link would look for its sidecar elsewhere) `program` into bin/.
  std::filesystem::path add(const std::filesystem::path& program, const std::string& name) const {
    const auto target = bin / name;
    std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
    return target;
  }
};

}  // namespace test_support
