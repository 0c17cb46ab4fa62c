// Downloads from the service's pages: nothing is written until the user has
// said where, and nothing is left behind by a download that did not finish.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "e2e_support.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;
using e2e::ShellRun;

constexpr std::size_t kPayloadSize = 200000;  // as the stand-in serves it

std::string payload() {
  std::string bytes(kPayloadSize, '\0');
  for (std::size_t i = 0; i < kPayloadSize; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return bytes;
}

// Every file under `root` whose name starts with one of the download names.
std::vector<std::filesystem::path> downloaded_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("data.bin") || name.starts_with("report.bin") || name.starts_with("chosen")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

std::string listing(const std::vector<std::filesystem::path>& files) {
  std::string text;
  for (const auto& file : files) text += file.string() + "\n";
  return text;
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
    ShellRun run;
    run.install_programs(HOSTILE_SERVICE);
    auto options = e2e::shell_options({"--watch", "location.href"});
    options.env["HOME"] = run.install.root.string();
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
        std::this_thread::sleep_for(1500ms);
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
  }
}

}  // namespace
