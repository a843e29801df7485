// One program per device: claims in this process, and the real program started twice on one
// device, offscreen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/ui/mfc_testing.h"
#include "platform/ui/single_instance.h"
#include "tests/support/temp_device.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits, handling window events, until `done` holds or two seconds have passed.
template <typename Done>
bool Within2s(Done done) {
  for (const auto end = Clock::now() + std::chrono::seconds(2); Clock::now() < end;) {
    ProcessEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(SingleInstance, SecondClaimOnOneRootCallsTheFirstForwardAndFails) {
  InitWindowSystemForTests();
  TempDevice device, other;
  int raised = 0;
  SetRaiseHandler([&raised] { ++raised; });

  ASSERT_TRUE(ClaimDevice(device.root()));
  EXPECT_FALSE(ClaimDevice(device.root()));
  EXPECT_TRUE(Within2s([&raised] { return raised == 1; }));
  // The same folder by another text is the same device.
  fs::create_directory_symlink(device.root(), other.root() + "/alias");
  EXPECT_FALSE(ClaimDevice(other.root() + "/alias/."));
  EXPECT_TRUE(Within2s([&raised] { return raised == 2; }));

  // Another device is free; claiming it lets the first go.
  EXPECT_TRUE(ClaimDevice(other.root()));
  EXPECT_TRUE(ClaimDevice(device.root()));
  ReleaseDevice();
  SetRaiseHandler({});
  EXPECT_EQ(raised, 2);
}

// True while some process holds the device's claim.
bool Claimed(const std::string& root) {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

pid_t StartProgram(const std::string& program) {
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
  for (char** e = environ; *e; ++e)
    if (!std::string(*e).starts_with("QT_QPA_PLATFORM=") && !std::string(*e).starts_with("KIVANO_ROOT="))
      env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

// The exit status, or -1 when the process is still running after ten seconds.
int ExitWithin10s(pid_t pid) {
  for (const auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

TEST(SingleInstance, SecondStartOfTheProgramOnOneDeviceEndsAtOnce) {
  TempDevice device;
  const std::string program = device.Host(u"\\Program Files\\Kivano\\Kivano.exe");
  device.MakeFolder(u"\\Program Files\\Kivano");
  fs::copy_file(KIVANO_EXE, program);

  const pid_t first = StartProgram(program);
  ASSERT_GT(first, 0);
  bool up = false;
  for (const auto end = Clock::now() + std::chrono::seconds(10); !up && Clock::now() < end;)
    up = Claimed(device.root()) || (std::this_thread::sleep_for(std::chrono::milliseconds(20)), false);
  EXPECT_TRUE(up) << "the first program never claimed its device";

  const pid_t second = StartProgram(program);
  ASSERT_GT(second, 0);
  const int second_status = ExitWithin10s(second);
  EXPECT_EQ(second_status, 0);
  int status = 0;
  if (second_status == -1) {
    kill(second, SIGKILL);
    waitpid(second, &status, 0);
  }
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first program goes on";

  kill(first, SIGTERM);
  waitpid(first, &status, 0);
  EXPECT_FALSE(Claimed(device.root())) << "the claim ends with the program";
}

}  // namespace
