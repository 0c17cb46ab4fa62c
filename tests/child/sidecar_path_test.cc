// Where the executable's own helpers are looked for: beside the executable's
// real file, never through a symbolic link.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/paths.h"

namespace sidecar_path_test {
namespace {

namespace fs = std::filesystem;

// The folder of the running test executable, where program_beside_executable is expected to look.
fs::path test_dir() { return fw::current_exe().value().parent_path(); }

TEST(SidecarPath, ResolvesBesideTheExecutable) {
  auto program = fw::program_beside_executable("kestovar_sidecar");
  // ASSERT stops the test here, so the dereference below never runs on an error result.
  ASSERT_TRUE(program) << program.error().one_line();
  EXPECT_EQ(*program, test_dir() / "kestovar_sidecar");
}

TEST(SidecarPath, RefusesSymbolicLinksAndRoot) {
  // The process id in the name keeps runs of this test in parallel from sharing one folder.
  const fs::path dir = fs::temp_directory_path() / ("plimsar-sidecar-" + std::to_string(::getpid()));
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "shell") << "";
  fs::create_symlink(dir / "real" / "shell", dir / "linked_shell");
  fs::create_directory_symlink(dir / "real", dir / "linked_dir");
  // canonical resolves any link in the temporary folder's own path too, so `real` passes through
  // none.
  const fs::path real = fs::canonical(dir / "real" / "shell");

  EXPECT_EQ(fw::path_beside(real, "tool"), real.parent_path() / "tool");
  // Both kinds of link are refused: the file itself being a link, and a directory on the way being
  // one.
  for (const fs::path& through_link : {dir / "linked_shell", dir / "linked_dir" / "shell"}) {
    SCOPED_TRACE(through_link);
    const auto resolved = fw::path_beside(through_link, "tool");
    EXPECT_FALSE(resolved);
    // error() is only read on a failed result.
    if (resolved) continue;
    EXPECT_EQ(resolved.error().one_line(),
              "current executable path passes through a symbolic link: " + through_link.string());
  }
  // "/" has no parent folder to look beside.
  const auto root = fw::path_beside("/", "tool");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().one_line(), "current executable path has no parent");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sidecar_path_test
