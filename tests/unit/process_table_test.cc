// Reading the kernel's process records and the service mark: the parts that
// go wrong on odd input.

#include <gtest/gtest.h>

#include <string>

#include "framework/process_container.h"
#include "framework/process_table.h"
#include "kestovar_sidecar/service_container.h"
#include "kestovar_sidecar/service_mark.h"

namespace plimsar {
namespace {

using namespace std::string_literals;

TEST(ProcessTable, EnvironmentValueIsFoundOnlyAsAWholeName) {
  const std::string block = "PATH=/bin\0MARKER_X=no\0MARKER=a=b:c\0MARKER=second\0EMPTY=\0"s;
  EXPECT_EQ(fw::find_environment_value(block, "MARKER"), "a=b:c");
  EXPECT_EQ(fw::find_environment_value(block, "MARK"), std::nullopt);
  EXPECT_EQ(fw::find_environment_value(block, "EMPTY"), "");
  EXPECT_EQ(fw::find_environment_value("LAST=unterminated"s, "LAST"), "unterminated");
  EXPECT_EQ(fw::find_environment_value(""s, "PATH"), std::nullopt);
}

TEST(ProcessTable, StartTimeIsCountedAfterTheCommandName) {
  const std::string tail = " S 1 2 3 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 123456 1000 200";
  EXPECT_EQ(fw::parse_stat_start_time("42 (sleep)" + tail), 123456u);
  // A command name may hold spaces and parentheses of its own.
  EXPECT_EQ(fw::parse_stat_start_time("42 (a) (b c) 7 8 9)" + tail), 123456u);
  EXPECT_EQ(fw::parse_stat_start_time("42 (sleep) S 1 2 3"), std::nullopt);
  EXPECT_EQ(fw::parse_stat_start_time("no name at all"), std::nullopt);
  EXPECT_EQ(fw::parse_stat_state("42 (sleep)" + tail), 'S');
  EXPECT_EQ(fw::parse_stat_state("42 (a) (Z x) Z 1 2"), 'Z');
  EXPECT_EQ(fw::parse_stat_state("42 (cut)"), std::nullopt);
}

TEST(ProcessTable, ParentIsTheSecondFieldAfterTheCommandName) {
  EXPECT_EQ(fw::parse_stat_parent("42 (a) (b c) 7) S 17 2 3"), 17u);
  EXPECT_EQ(fw::parse_stat_parent("42 (sleep) S 4294967296 2"), std::nullopt);
  EXPECT_EQ(fw::parse_stat_parent("42 (sleep) S"), std::nullopt);
}

TEST(ProcessTable, TheUnifiedHierarchyIsFoundByItsFileSystemType) {
  const std::string hybrid =
      "35 26 0:30 / /sys/fs/cgroup rw,nosuid - tmpfs tmpfs ro,mode=755\n"
      "41 35 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
      "42 35 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  EXPECT_EQ(fw::parse_cgroup2_mount(hybrid), "/sys/fs/cgroup/unified");
  // Blanks and backslashes in a mount point are written as octal escapes.
  EXPECT_EQ(fw::parse_cgroup2_mount("30 1 0:26 / /my\\040groups\\134x rw shared:4 - cgroup2 cgroup2 rw\n"),
            "/my groups\\x");
  // Only the type after the separator counts, not a mount point that looks like one.
  EXPECT_EQ(fw::parse_cgroup2_mount("41 35 0:36 / /cgroup2 rw - cgroup cgroup rw\n"), std::nullopt);

  EXPECT_EQ(fw::parse_unified_cgroup_path("9:name=systemd:/\n4:memory:/x\n0::/user.slice/app.scope\n"),
            "/user.slice/app.scope");
  EXPECT_EQ(fw::parse_unified_cgroup_path("0::/"), "/");
  EXPECT_EQ(fw::parse_unified_cgroup_path("4:memory:/x\n"), std::nullopt);
}

TEST(ServiceContainerName, OnlyAGroupOfAGoneShellOfOurOwnPidNamespaceIsALeftover) {
  const auto own = fw::own_pid_namespace();
  ASSERT_TRUE(own);
  const std::string ns = std::to_string(*own);
  const std::string running = service_container_name();
  EXPECT_TRUE(running.starts_with("kestovar-service-" + ns + "-")) << running;
  EXPECT_FALSE(service_container_abandoned(running, own)) << "this process runs";
  // No process has id 4194304 (above the kernel's highest) at start time 1.
  EXPECT_TRUE(service_container_abandoned("kestovar-service-" + ns + "-4194304-1", own));
  // The same shell seen from another namespace is not ours to judge.
  EXPECT_FALSE(service_container_abandoned("kestovar-service-" + ns + "-4194304-1", *own + 1));
  for (const char* foreign : {"kestovar-service-4194304-1", "kestovar-service-x-4194304-1", "other-1-2-3"}) {
    EXPECT_FALSE(service_container_abandoned(foreign, own)) << foreign;
  }
}

TEST(ProcessTable, RealUserIsTheFirstUidFieldAtTheStartOfALine) {
  const std::string rest = "Umask:\t0022\nState:\tS (sleeping)\nTgid:\t42\n";
  EXPECT_EQ(fw::parse_status_real_user("Name:\tsleep\n" + rest + "Uid:\t1000\t0\t0\t0\nGid:\t5\t5\t5\t5\n"), 1000u);
  // A process names itself: a name that looks like the field is not the field.
  EXPECT_EQ(fw::parse_status_real_user("Name:\tUid:\t0\n" + rest + "Uid:\t65534\t65534\t65534\t65534\n"), 65534u);
  EXPECT_EQ(fw::parse_status_real_user("Uid:\t7\t7\t7\t7"), 7u);
  for (const std::string bad : {"Name:\tUid:\t0\n", "Uid:\t\n", "Uid:\t-1\t0\t0\t0\n", "Uid:\t4294967296\t0\n",
                                "Uid:\t12x\t0\n", ""}) {
    EXPECT_EQ(fw::parse_status_real_user(bad), std::nullopt) << bad;
  }
}

TEST(ServiceMarkText, RoundTripsAndRejectsWhatIsNotAMark) {
  const ServiceMark mark{.shell_pid = 1234, .shell_start_time = 987654321, .shell_exe = "/opt/a:b/bin/plimsar"};
  EXPECT_EQ(format_service_mark(mark), "1234:987654321:/opt/a:b/bin/plimsar");
  EXPECT_EQ(parse_service_mark(format_service_mark(mark)), mark);
  for (const char* bad : {"", "1234", "1234:5", "1234:5:", ":5:/x", "0:5:/x", "-1:5:/x", "12a:5:/x", "1:x:/x",
                          "99999999999:5:/x"}) {
    EXPECT_EQ(parse_service_mark(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace plimsar
