// One program per device: claims in this process, the private place of the socket that calls
// the first program forward, and the real program started twice on one device, or on a device
// another program holds, offscreen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/ui/mfc_testing.h"
#include "platform/ui/single_instance.h"
#include "tests/support/temp_device.h"

// The test's own environment, filtered and passed on to each program started with posix_spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits, handling window events, until `done` holds or two seconds have passed.
template <typename Done>
bool Within2s(Done done) {
  // raised changes only while ProcessEvents runs, so each wait handles events; done is tested once
  // more after the deadline.
  for (const auto end = Clock::now() + std::chrono::seconds(2); Clock::now() < end;) {
    ProcessEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A second claim on a claimed root is answered CalledForward and runs the first claimant's raise
// handler. A symlinked path to the same folder counts as the same device, as the device is told by
// its folder's identity, not its text. Claiming another device releases the first, so the first
// can be claimed again.
TEST(SingleInstance, SecondClaimOnOneRootCallsTheFirstForwardAndFails) {
  InitWindowSystemForTests();
  TempDevice device, other;
  int raised = 0;
  SetRaiseHandler([&raised] { ++raised; });

  ASSERT_EQ(ClaimDevice(device.root()), DeviceClaim::Claimed);
  EXPECT_EQ(ClaimDevice(device.root()), DeviceClaim::CalledForward);
  EXPECT_TRUE(Within2s([&raised] { return raised == 1; }));
  // The same folder by another text is the same device.
  fs::create_directory_symlink(device.root(), other.root() + "/alias");
  // "/alias/." resolves through the link to the claimed folder.
  EXPECT_EQ(ClaimDevice(other.root() + "/alias/."), DeviceClaim::CalledForward);
  EXPECT_TRUE(Within2s([&raised] { return raised == 2; }));

  // Another device is free; claiming it lets the first go.
  EXPECT_EQ(ClaimDevice(other.root()), DeviceClaim::Claimed);
  EXPECT_EQ(ClaimDevice(device.root()), DeviceClaim::Claimed);
  ReleaseDevice();
  SetRaiseHandler({});
  EXPECT_EQ(raised, 2);
}

// The name the claim's socket once had in the abstract namespace, which every local user shares.
TEST(SingleInstance, SocketNameTakenInTheSharedNamespaceDoesNotStopTheCallForward) {
  InitWindowSystemForTests();
  TempDevice device;
  struct stat root {};
  ASSERT_EQ(stat(device.root().c_str(), &root), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The name starts one byte in, after the zero byte that marks an abstract address, and the
  // address length counts that byte plus the formatted characters.
  const int n = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "kivano/%llx/%llx",
                              static_cast<unsigned long long>(root.st_dev),
                              static_cast<unsigned long long>(root.st_ino));
  const int squatter = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(squatter, reinterpret_cast<const sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(n))),
            0);
  ASSERT_EQ(listen(squatter, 4), 0);
  int raised = 0;
  SetRaiseHandler([&raised] { ++raised; });

  ASSERT_EQ(ClaimDevice(device.root()), DeviceClaim::Claimed);
  EXPECT_EQ(ClaimDevice(device.root()), DeviceClaim::CalledForward);
  EXPECT_TRUE(Within2s([&raised] { return raised == 1; })) << "the knock went to the squatter";
  ReleaseDevice();
  SetRaiseHandler({});
  close(squatter);
}

// PrivateSocketFolder takes XDG_RUNTIME_DIR only when it is a real folder, owned by this user and
// closed to others; in every other case it still gives some non-empty folder.
TEST(SingleInstance, SocketFolderIsTheUsersAlone) {
  TempDevice device;
  const std::string runtime = device.root() + "/run";
  const struct {
    const char* name;
    std::function<void()> make;
    bool used;
  } cases[] = {
      {"private",
       [&] {
         fs::create_directory(runtime);
         fs::permissions(runtime, fs::perms::owner_all);
       },
       true},
      {"others may enter",
       [&] {
         fs::create_directory(runtime);
         fs::permissions(runtime, fs::perms::owner_all | fs::perms::others_exec);
       },
       false},
      {"another user's",
       [&] {
         fs::create_directory(runtime);
         fs::permissions(runtime, fs::perms::owner_all);
         ASSERT_EQ(chown(runtime.c_str(), getuid() + 1, getgid()), 0);
       },
       false},
      {"a link to a private folder",
       [&] {
         fs::create_directory(runtime + "-real");
         fs::permissions(runtime + "-real", fs::perms::owner_all);
         fs::create_directory_symlink(runtime + "-real", runtime);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's" && geteuid() != 0) continue;  // only root gives a folder away
    fs::remove_all(runtime);
    fs::remove_all(runtime + "-real");
    c.make();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string folder = PrivateSocketFolder();
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(folder == runtime, c.used) << folder;
    EXPECT_FALSE(folder.empty());
  }
}

// True while some process holds the device's claim.
bool Claimed(const std::string& root) {
  // A failing non-blocking exclusive flock on the folder means another descriptor holds the lock;
  // when it succeeds, closing the descriptor drops it again.
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

// Starts the program offscreen with its own private runtime folder, so its sockets go with the
// test; what it writes to stderr goes to `errors` when given.
pid_t StartProgram(const std::string& program, const std::string& runtime, const std::string& errors = {}) {
  // Inherited QT_QPA_PLATFORM, KIVANO_ROOT and XDG_RUNTIME_DIR are left out so that only the
  // values set here reach the program.
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime};
  for (char** e = environ; *e; ++e)
    if (!std::string(*e).starts_with("QT_QPA_PLATFORM=") && !std::string(*e).starts_with("KIVANO_ROOT=") &&
        !std::string(*e).starts_with("XDG_RUNTIME_DIR="))
      env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error goes to the file only when one is given; otherwise it is inherited.
  if (!errors.empty())
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

// The device's program and a private runtime folder for it.
struct ProgramOnDevice {
  // The built program is copied into \Program Files\Kivano on the device, and the runtime folder
  // is made owner-only so PrivateSocketFolder accepts it.
  ProgramOnDevice() {
    device.MakeFolder(u"\\Program Files\\Kivano");
    fs::copy_file(KIVANO_EXE, program);
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
  }
  TempDevice device;
  // Members are initialised in declaration order, so device exists before program and runtime are
  // derived from its root.
  const std::string program = device.Host(u"\\Program Files\\Kivano\\Kivano.exe");
  const std::string runtime = device.root() + "/run";
};

// The exit status, or -1 when the process is still running after ten seconds.
int ExitWithin10s(pid_t pid) {
  for (const auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    int status = 0;
    // A process ended by a signal reports 128.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// The second program must exit with status 0 within ten seconds while the first keeps running, and
// SIGTERM to the first must release the claim.
TEST(SingleInstance, SecondStartOfTheProgramOnOneDeviceEndsAtOnce) {
  ProgramOnDevice on;
  const TempDevice& device = on.device;
  const pid_t first = StartProgram(on.program, on.runtime);
  ASSERT_GT(first, 0);
  bool up = false;
  for (const auto end = Clock::now() + std::chrono::seconds(10); !up && Clock::now() < end;)
    up = Claimed(device.root()) || (std::this_thread::sleep_for(std::chrono::milliseconds(20)), false);
  EXPECT_TRUE(up) << "the first program never claimed its device";

  const pid_t second = StartProgram(on.program, on.runtime);
  ASSERT_GT(second, 0);
  const int second_status = ExitWithin10s(second);
  EXPECT_EQ(second_status, 0);
  int status = 0;
  // A second program still running is killed and reaped so it does not outlive the test.
  if (second_status == -1) {
    kill(second, SIGKILL);
    waitpid(second, &status, 0);
  }
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first program goes on";

  kill(first, SIGTERM);
  waitpid(first, &status, 0);
  EXPECT_FALSE(Claimed(device.root())) << "the claim ends with the program";
}

// With the root's lock held from outside the program, the program must exit with status 4 and this
// exact line on standard error.
TEST(SingleInstance, StartOnADeviceAnotherProgramHoldsEndsWithAMessage) {
  ProgramOnDevice on;
  const int holder = open(on.device.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const std::string errors = on.device.root() + "/errors.txt";
  const pid_t start = StartProgram(on.program, on.runtime, errors);
  ASSERT_GT(start, 0);
  const int status = ExitWithin10s(start);
  if (status == -1) {
    kill(start, SIGKILL);
    waitpid(start, nullptr, 0);
  }
  // The lock is dropped only after the program has ended or been killed.
  close(holder);
  EXPECT_EQ(status, 4);
  std::stringstream text;
  text << std::ifstream(errors).rdbuf();
  EXPECT_EQ(text.str(), "Kivano: the device " + on.device.root() +
                            " is in use: another program (or Kivano run by another user) holds a lock "
                            "on its folder.\n");
}

}  // namespace
