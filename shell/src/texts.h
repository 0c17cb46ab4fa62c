#pragma once
// Every text of the shell that people or other programs see, in one place.

#include <string_view>

#include "service_contract.h"

namespace plimsar::text {

// Identity
inline constexpr std::string_view kProductName = "Plimsar";
inline constexpr std::string_view kVersion = service_contract::kVersion;
inline constexpr std::string_view kIdentifier = "com.plimsar.desktop";
inline constexpr std::string_view kPackageName = "plimsar";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kFirstPage = "index.html";
// The page shown once the service has ended while its page was shown:
// Kestovar 服务已停止。, a blank line, exited: code=Some(0) signal=None
inline constexpr std::string_view kServiceStoppedHeadline = "Kestovar 服务已停止。";
// Where that page is shown (plimsar://service-stopped/): an address of the
// shell's scheme that serves nothing, so the page is nobody's content.
inline constexpr std::string_view kServiceStoppedHost = "service-stopped";
// Its restart button goes to plimsar://service-stopped/restart-<random>.
inline constexpr std::string_view kRestartActionPrefix = "restart-";
// What local pages call the bridge by: "plimsar:invoke", "plimsar:reply", "plimsar:event".
inline constexpr std::string_view kBridgeNamespace = "plimsar";

// The sidecar
inline constexpr std::string_view kSidecarName = service_contract::kProgramName;
inline constexpr std::string_view kSidecarBuildPath = "binaries/kestovar_sidecar";
inline constexpr std::string_view kOutputDirName = "Plimsar_Imports";
inline constexpr std::string_view kBrowsersDirName = "playwright-browsers";
inline constexpr std::string_view kBrowsersEnvVar = "PLAYWRIGHT_BROWSERS_PATH";
// Names the shell that started the service: "<pid>:<start time>:<executable>".
inline constexpr std::string_view kServiceMarkVar = "PLIMSAR_SERVICE_OF";
// The control group of one run's service:
// kestovar-service-<PID namespace inode>-<shell pid>-<shell start time>
inline constexpr std::string_view kServiceGroupPrefix = "kestovar-service-";
inline constexpr std::string_view kSidecarHost = "0.0.0.0";
inline constexpr std::string_view kLoopbackUrlPrefix = "http://127.0.0.1:";
inline constexpr std::string_view kHealthPath = service_contract::kHealthPath;
inline constexpr std::string_view kForwardPrefix = "[kestovar-sidecar] ";
// How the sidecar ended: code=Some(3) signal=None
inline constexpr std::string_view kEndCode = "code=";
inline constexpr std::string_view kEndSignal = " signal=";
// The sidecar's termination line: exited: code=Some(3) signal=None
inline constexpr std::string_view kForwardExited = "exited: ";
// Said once the shell's own output moves again after it was stuck:
// [kestovar-sidecar] 1234 lines dropped while the output was blocked
inline constexpr std::string_view kForwardDropped = " lines dropped while the output was blocked";
// An optional value in a log line: Some(3) or None.
inline constexpr std::string_view kLogSomeOpen = "Some(";
inline constexpr std::string_view kLogSomeClose = ")";
inline constexpr std::string_view kLogNone = "None";

// Loading page
inline constexpr std::string_view kStartupFailedHeadline = "启动 Kestovar 失败。";
// A page the window could not open: 无法打开页面: <reason> (<address>)
inline constexpr std::string_view kPageLoadFailed = "无法打开页面";

// The dialog that asks where to save a download
inline constexpr std::string_view kSaveDownloadTitle = "保存下载的文件";
// The headline of the notice that a download could not be saved.
inline constexpr std::string_view kDownloadFailedTitle = "无法保存下载的文件";

// Error contexts
inline constexpr std::string_view kNoFreePort = "无法分配可用本地端口";
inline constexpr std::string_view kNoDataDir = "无法解析桌面端数据目录";
inline constexpr std::string_view kCreateOutputDirFailed = "创建 Kestovar 输出目录失败";
inline constexpr std::string_view kSidecarNotFound = "未找到 Kestovar sidecar，可先执行 sidecar 构建脚本";
inline constexpr std::string_view kSidecarStartFailed = "启动 Kestovar sidecar 失败";
inline constexpr std::string_view kHealthClientFailed = "初始化健康检查 HTTP 客户端失败";
inline constexpr std::string_view kHealthTimeout = "Kestovar sidecar 启动超时：";
inline constexpr std::string_view kEndedBeforeReady = "Kestovar sidecar 在就绪前退出：";
// Another program listens where the window would connect: ...：127.0.0.1:5000
inline constexpr std::string_view kPortHeldByOther = "Kestovar sidecar 端口已被其他程序监听：";
inline constexpr std::string_view kHealthRequestLimitInvalid = "the time limit of one request must be positive";
inline constexpr std::string_view kListProcessesFailed = "读取 sidecar 进程列表失败";
inline constexpr std::string_view kListChildrenFailed = "查询 sidecar 子进程失败";
inline constexpr std::string_view kExePathUnknown = "无法解析桌面端当前可执行文件路径";
inline constexpr std::string_view kListPortOwnersFailed = "查询占用端口的 sidecar 进程失败";

// Messages on standard error
inline constexpr std::string_view kContextThreadFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextPanicked = "generated context panicked during creation";
inline constexpr std::string_view kBuildFailed = "failed to build Kestovar desktop shell";
inline constexpr std::string_view kInvalidNavigationUrl = "valid navigation url";
inline constexpr std::string_view kInvalidStartupMessage = "valid startup message";
inline constexpr std::string_view kStartupTaskFailed = "kestovar startup task failed";
inline constexpr std::string_view kShellExiting = "the shell is exiting";
// Said once at start, then the shell goes on: "web content runs without a sandbox: /usr/bin/bwrap is missing or cannot be run"
inline constexpr std::string_view kNoWebSandbox = "web content runs without a sandbox";
// Said at start when an instance that already runs does not answer, then the
// shell goes on as an instance of its own:
// "another Plimsar does not answer, this one runs on its own: no answer within 2000 ms"
inline constexpr std::string_view kUnansweringInstance = "another Plimsar does not answer, this one runs on its own";
// Said once at start, then the shell goes on:
// "web pages keep no data between runs: WebKit cannot take this path as text: /home/caf�/.local/share/com.plimsar.desktop/webkit"
inline constexpr std::string_view kWebDataNotKept = "web pages keep no data between runs";
// At exit, a listener on the service's port that runs as another user is not
// signalled: "port 5000: left alone process 1234 of user 65534, not the shell's user 0"
inline constexpr std::string_view kPortSweepPort = "port ";
inline constexpr std::string_view kPortSweepLeftAlone = ": left alone process ";
inline constexpr std::string_view kPortSweepOfUser = " of user ";
inline constexpr std::string_view kPortSweepShellUser = ", not the shell's user ";
// Said once when the service's family cannot be given a control group:
// "the service's family is held in a PID namespace: no control group (cannot make a control group in /sys/fs/cgroup/user.slice: Permission denied)"
inline constexpr std::string_view kHeldInPidNamespace = "the service's family is held in a PID namespace: no control group";
// "the service's family is found by its mark only: no control group (...); no user and PID namespace: Operation not permitted"
inline constexpr std::string_view kHeldByMarkOnly = "the service's family is found by its mark only: no control group";

}  // namespace plimsar::text
