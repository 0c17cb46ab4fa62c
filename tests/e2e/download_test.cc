// Downloads from the service's pages: nothing is written until the user has
// said where, and nothing is left behind by a download that did not finish.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "download_files.h"
#include "e2e_support.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;
using download_files::downloaded_files;
using download_files::listing;
using download_files::part_written_beside;
using e2e::ShellRun;

constexpr std::size_t kPayloadSize = 200000;  // as the stand-in serves it

std::string payload() {
  std::string bytes(kPayloadSize, '\0');
  for (std::size_t i = 0; i < kPayloadSize; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return bytes;
}

enum class Answer { Save, Cancel, SaveThenQuit };

struct Case {
  const char* name;
  const char* mode;
  Answer answer;
  bool complete;  // the file at the chosen place holds every byte in the end
  bool existing;  // the user's own file is at the chosen place before
  bool sandboxed = false;  // the shell runs as an ordinary user, web content in WebKit's sandbox
};

constexpr char kUsersOwnFile[] = "the user's own file";

// Installs the stand-in and makes the installation's root the shell's home:
// the save dialog opens there.
test_support::LaunchOptions at_home(const ShellRun& run) {
  run.install_programs(HOSTILE_SERVICE);
  auto options = e2e::shell_options({"--watch", "location.href"});
  options.env["HOME"] = run.install.root.string();
  return options;
}

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

TEST(Downloads, AskWhereToSaveAndLeaveNothingBehindUnlessFinished) {
  const Case cases[] = {
      {"a link with a download attribute, saved", "download-link", Answer::Save, true, false},
      {"an attachment, saved", "download-attachment", Answer::Save, true, false},
      {"an attachment, cancelled", "download-attachment", Answer::Cancel, false, false},
      {"an answer cut off halfway", "download-cut", Answer::Save, false, false},
      {"the shell quits mid-way", "download-cut", Answer::SaveThenQuit, false, false},
      // Compressed for the wire: the announced length is not the file's.
      {"a gzip-encoded attachment, saved", "download-gzip", Answer::Save, true, false},
      {"saved over an existing file", "download-attachment", Answer::Save, true, true},
      {"cut off over an existing file", "download-cut", Answer::Save, false, true},
      {"the shell quits mid-way over an existing file", "download-cut", Answer::SaveThenQuit, false, true},
      {"a link with a download attribute, saved from the sandbox", "download-link", Answer::Save, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      ShellRun run;
      auto options = at_home(run);
      options.env["HELPER_SERVICE_HOLD_SECONDS"] = c.answer == Answer::SaveThenQuit ? "20" : "2";
      const auto chosen = run.install.root / "target folder" / "chosen.bin";
      std::filesystem::create_directories(chosen.parent_path());
      run.shell = c.sandboxed ? run.launch_as_ordinary_user(c.mode, options) : run.launch(c.mode, options);

      x11_probe::Display display;
      const auto dialog = display.find("保存下载的文件", 30s, run.shell->pid());
      ASSERT_TRUE(dialog) << run.shell->out();
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(listing(downloaded_files(run.install.root)), "") << "written before the user answered";

      if (c.existing) std::ofstream(chosen) << kUsersOwnFile;
      const std::string id = std::to_string(*dialog);
      if (c.answer == Answer::Cancel) {
        xdotool("windowfocus --sync " + id + " key --clearmodifiers Escape");
      } else {
        xdotool("windowfocus --sync " + id + " key --clearmodifiers ctrl+a");
        xdotool("type --clearmodifiers '" + chosen.string() + "'");
        xdotool("key --clearmodifiers Return");
        if (c.existing) {
          // The toolkit asks before replacing; its question takes the focus
          // and answers Return with "Replace".
          std::this_thread::sleep_for(1000ms);
          xdotool("key --clearmodifiers Return");
        }
      }
      if (c.complete) {
        EXPECT_TRUE(test_support::eventually(
            [&] { return std::filesystem::exists(chosen) && std::filesystem::file_size(chosen) == kPayloadSize; }, 20s))
            << listing(downloaded_files(run.install.root));
        EXPECT_TRUE(e2e::read_file(chosen) == payload()) << "the saved bytes differ";
        // A file of the user's like any other new one: 0666 less the umask.
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(chosen).permissions()), 0666u & ~mask);
        EXPECT_TRUE(test_support::eventually([&] { return downloaded_files(run.install.root).size() == 1; }, 5s))
            << listing(downloaded_files(run.install.root));
      } else {
        if (c.answer == Answer::SaveThenQuit) {
          // Under way: the first half has arrived and the rest is held back.
          EXPECT_TRUE(test_support::eventually([&] { return part_written_beside(chosen); }, 20s));
          run.shell->signal(SIGTERM);
          ASSERT_TRUE(run.shell->wait_for_exit(30s));
        } else {
          std::this_thread::sleep_for(c.answer == Answer::Cancel ? 1000ms : 3000ms);
        }
        const std::string left = c.existing ? chosen.string() + "\n" : "";
        EXPECT_TRUE(test_support::eventually([&] { return listing(downloaded_files(run.install.root)) == left; }, 5s))
            << listing(downloaded_files(run.install.root));
        if (c.existing) {
          EXPECT_EQ(e2e::read_file(chosen), kUsersOwnFile) << "the user's own file was lost";
        }
      }
      if (c.sandboxed) {
        EXPECT_EQ(run.shell->err().find("without a sandbox"), std::string::npos) << run.shell->err();
        struct stat saved{};
        ASSERT_EQ(stat(chosen.c_str(), &saved), 0);
        if (geteuid() == 0) {
          EXPECT_EQ(saved.st_uid, 65534u) << "not saved by the ordinary user's shell";
        }
      }
      // The window stays on the service's page whatever became of the download.
      EXPECT_EQ(run.shell->out().find("watch: \"about:"), std::string::npos) << run.shell->out();
      if (c.answer != Answer::SaveThenQuit) {
        run.shell->signal(SIGTERM);
        EXPECT_TRUE(run.shell->wait_for_exit(30s));
      }
    }();
  }
}

// Resident memory of process `pid` in KiB (VmRSS), or 0.
long resident_kib(pid_t pid) {
  std::istringstream status(e2e::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The installation's root is the shell's home: the save dialog opens there.
void launch_at_home(ShellRun& run, const std::string& mode) { run.shell = run.launch(mode, at_home(run)); }

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A page that asks for 500 downloads at once gets one save dialog; sixteen
// more wait their turn and the rest are refused, each with a line.
TEST(Downloads, OneSaveDialogAtATime) {
  ShellRun run;
  launch_at_home(run, "download-flood");
  ASSERT_TRUE(run.shell->wait_for_output("watch: \"http://", 60s)) << run.shell->out() << run.shell->err();
  const long quiet = resident_kib(run.shell->pid());

  x11_probe::Display display;
  ASSERT_TRUE(display.find("保存下载的文件", 30s, run.shell->pid())) << run.shell->err();
  EXPECT_TRUE(test_support::eventually([&] { return count_of(run.shell->err(), "download refused: ") == 500 - 17; },
                                       60s))
      << count_of(run.shell->err(), "download refused: ") << " refused";
  EXPECT_EQ(e2e::visible_windows("--name '^保存下载的文件$'"), 1);
  const long flooded = resident_kib(run.shell->pid());
  std::printf("resident memory: %ld KiB quiet, %ld KiB with 500 downloads asked for\n", quiet, flooded);
  // Each further dialog cost about 1.5 MiB; this bound leaves room for the
  // toolkit's own caches and catches any return of a dialog per download.
  EXPECT_LT(flooded - quiet, 48 * 1024);

  // Cancelling one dialog brings up the next waiting download's.
  const auto dialog = display.find("保存下载的文件", 5s, run.shell->pid());
  ASSERT_TRUE(dialog);
  xdotool("windowfocus --sync " + std::to_string(*dialog) + " key --clearmodifiers Escape");
  EXPECT_TRUE(test_support::eventually(
      [&] {
        const auto next = display.find("保存下载的文件", 100ms, run.shell->pid());
        return next && *next != *dialog;
      },
      10s));
  EXPECT_EQ(e2e::visible_windows("--name '^保存下载的文件$'"), 1);
  run.shell->signal(SIGTERM);
  EXPECT_TRUE(run.shell->wait_for_exit(10s));
}

// A download that cannot be saved tells the user which file and why, in the
// window and on standard error, leaves nothing behind and keeps the file the
// user chose to replace. The shell runs with a small file system of its own
// on the chosen folder (a mount namespace), holding the user's own file.
TEST(Downloads, AFailedSaveTellsTheUserAndLosesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system for the shell needs root";
  const struct {
    const char* name;
    const char* after_mount;  // what is done to the folder once the user's file is in it
    const char* reason;
  } cases[] = {
      {"the file system fills up", "true", "No space left on device"},
      {"no working folder can be made there", "mount -o remount,ro \"$DIR\"", "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      ShellRun run;
      auto options = at_home(run);
      const auto folder = run.install.root / "target folder";
      std::filesystem::create_directories(folder);
      const auto chosen = folder / "chosen.bin";
      const auto own = run.install.root / "own file";
      std::ofstream(own) << kUsersOwnFile;
      // 64 KiB: the download is 200,000 bytes.
      const auto wrapper = run.script(
          "small_disk.sh", "export DIR='" + folder.string() + "'\nexec unshare --mount sh -c 'mount -t tmpfs -o size=64k tmpfs \"$DIR\" && cp \"" +
                               own.string() + "\" \"$DIR/chosen.bin\" && " + c.after_mount + " && exec \"$@\"' sh \"$@\"");
      run.shell = run.launch("download-attachment", options, wrapper);
      x11_probe::Display display;
      const auto dialog = display.find("保存下载的文件", 30s);
      ASSERT_TRUE(dialog) << run.shell->out() << run.shell->err();
      // The folder as the shell sees it, through its own root.
      const std::filesystem::path seen = "/proc/" + std::to_string(run.shell->pid()) + "/root" + folder.string();
      ASSERT_EQ(e2e::read_file(seen / "chosen.bin"), kUsersOwnFile);
      const std::string id = std::to_string(*dialog);
      xdotool("windowfocus --sync " + id + " key --clearmodifiers ctrl+a");
      xdotool("type --clearmodifiers '" + chosen.string() + "'");
      xdotool("key --clearmodifiers Return");
      std::this_thread::sleep_for(1000ms);
      xdotool("key --clearmodifiers Return");  // replace the existing file

      EXPECT_TRUE(display.find("无法保存下载的文件", 30s, run.shell->pid())) << "the user was not told";
      EXPECT_TRUE(test_support::eventually(
          [&] { return run.shell->err().find("download not saved: " + chosen.string() + ": ") != std::string::npos; },
          10s))
          << run.shell->err();
      EXPECT_NE(run.shell->err().find(c.reason), std::string::npos) << run.shell->err();
      EXPECT_TRUE(test_support::eventually(
          [&] { return listing(downloaded_files(seen)) == (seen / "chosen.bin").string() + "\n"; }, 5s))
          << listing(downloaded_files(seen));
      EXPECT_EQ(e2e::read_file(seen / "chosen.bin"), kUsersOwnFile) << "the user's own file was lost";
      run.shell->signal(SIGTERM);
      EXPECT_TRUE(run.shell->wait_for_exit(10s));
    }();
  }
}

// A suggested name longer than a file name may be is cut to fit, keeping its
// extension, so the download is saved instead of failing once it has arrived.
TEST(Downloads, AnOverLongSuggestedNameIsShortenedKeepingItsExtension) {
  ShellRun run;
  launch_at_home(run, "download-long-name");
  x11_probe::Display display;
  const auto dialog = display.find("保存下载的文件", 30s, run.shell->pid());
  ASSERT_TRUE(dialog) << run.shell->out() << run.shell->err();
  xdotool("windowfocus --sync " + std::to_string(*dialog) + " key --clearmodifiers Return");
  std::filesystem::path saved;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(run.install.root)) {
          if (entry.path().filename().string().starts_with("nnnn") && entry.file_size() == kPayloadSize) {
            saved = entry.path();
          }
        }
        return !saved.empty();
      },
      20s))
      << run.shell->err();
  EXPECT_EQ(saved.filename().string(), std::string(251, 'n') + ".bin");
  EXPECT_TRUE(e2e::read_file(saved) == payload());
  run.shell->signal(SIGTERM);
  EXPECT_TRUE(run.shell->wait_for_exit(10s));
}

}  // namespace
