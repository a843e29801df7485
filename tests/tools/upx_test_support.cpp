// Test inputs and temporary devices for the packer stand-in's tests.
#include "upx_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/device.h"

extern char** environ;

// Reads the whole file as raw bytes; an empty file gives an empty vector, and a file that cannot
// be opened throws instead.
Bytes ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncates any existing file; the stream's state is checked after the write so that either a
// failed open or a short write throws.
void WriteHostFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes SampleElf() { return ReadHostFile("/bin/ls"); }

Bytes Zeros(std::size_t count) { return Bytes(count, 0); }

// Each engine() call gives 32 bits, of which the cast keeps the low 8; a fixed seed gives the same
// sequence on every run.
Bytes RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 engine(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(engine());
  return bytes;
}

// mkdtemp fills in the XXXXXX of `pattern` in place, so the folder's real name is read back from
// that buffer. The folders are created before SetDeviceRoot, so the device never points at a root
// without them.
TempDevice::TempDevice(bool with_temp_folder) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivano-upx-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  std::filesystem::create_directory(root_ + "/My Documents");
  if (with_temp_folder) std::filesystem::create_directory(root_ + "/Temp");
  SetDeviceRoot(root_);
}

// The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
// left behind.
TempDevice::~TempDevice() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

// Spelled out here rather than asked of the layer under test.
std::string TempDevice::Host(TextView device_path) const {
  // Backslashes become slashes and a missing leading slash is added, so "\My Documents\a" and "My
  // Documents/a" both map to root_ + "/My Documents/a".
  std::string host = ToUtf8(device_path);
  for (char& c : host)
    if (c == '\\') c = '/';
  return root_ + (host.starts_with('/') ? "" : "/") + host;
}

namespace {

pid_t SpawnWith(const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
                const posix_spawn_file_actions_t* actions) {
  // The added settings come ahead of the inherited entries. The strings are copied so posix_spawn
  // gets non-const char*, and the copies live until the call returns.
  std::vector<std::string> env = settings;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> argv, envp;
  std::vector<std::string> args = arguments;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so arguments[0] must be a path to the program.
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// A missing file reads as an empty string.
std::string ReadAndRemove(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::remove(path.c_str());
  return text;
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& settings) {
  return SpawnWith(arguments, settings, nullptr);
}

Captured RunCaptured(const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
                     const std::string& input) {
  std::string out_path = "/tmp/kivano-out-XXXXXX", err_path = "/tmp/kivano-err-XXXXXX";
  const int out = mkstemp(out_path.data());
  const int err = mkstemp(err_path.data());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard input is opened from `input`, and its outputs go to the two temporary
  // files.
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  Captured result;
  // The program is started only if both temporary files were made; otherwise the status stays -1.
  const pid_t pid = out >= 0 && err >= 0 ? SpawnWith(arguments, settings, &actions) : -1;
  posix_spawn_file_actions_destroy(&actions);
  // Waiting before reading makes sure the child has finished writing both files.
  if (pid > 0) waitpid(pid, &result.status, 0);
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  result.out = ReadAndRemove(out_path);
  result.err = ReadAndRemove(err_path);
  return result;
}

int RunToEnd(const std::vector<std::string>& arguments, const std::vector<std::string>& settings) {
  const pid_t pid = Spawn(arguments, settings);
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  return status;
}

bool TempDevice::Exists(TextView device_path) const { return std::filesystem::exists(Host(device_path)); }
