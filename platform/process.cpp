// Starting a program of the device: the parameter text is split by the Windows rules and the
// program is executed directly (no shell) from the descriptor of its confined resolution,
// detached so that no zombie is left behind.
#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "platform/host_call.h"
#include "platform/host_path.h"

std::vector<Text> SplitCommandLine(TextView parameters) {
  std::vector<Text> args;
  std::size_t i = 0;
  const std::size_t n = parameters.size();
  for (;;) {
    while (i < n && (parameters[i] == u' ' || parameters[i] == u'\t')) ++i;
    if (i >= n) break;
    Text arg;
    bool quoted = false;
    while (i < n) {
      const char16_t c = parameters[i];
      if (!quoted && (c == u' ' || c == u'\t')) break;
      if (c == u'\\') {
        std::size_t slashes = 0;
        while (i < n && parameters[i] == u'\\') ++slashes, ++i;
        if (i < n && parameters[i] == u'"') {
          arg.append(slashes / 2, u'\\');
          if (slashes % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(slashes, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        if (quoted && i + 1 < n && parameters[i + 1] == u'"') {
          arg += u'"';  // "" inside a group is one literal quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {
ProgramStarter g_starter = nullptr;
}  // namespace

void SetProgramStarterForTesting(ProgramStarter starter) { g_starter = starter; }

bool StartProgram(TextView device_program, TextView parameters) {
  if (g_starter) return g_starter(device_program, SplitCommandLine(parameters));
  // The program is started from the descriptor its confined resolution gave, never by its path
  // text again: a link swapped in on the way meanwhile cannot lead the start out of the device.
  const auto path = ResolveHostPath(device_program);
  if (!path || path->IsRoot()) return false;
  const HostFd program(OpenResolved(*path, O_PATH));
  struct stat st {};
  if (!program || fstat(program.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto host = HostPathOfDescriptor(program.get());
  std::vector<std::string> args{host.value_or(path->name)};
  for (const Text& arg : SplitCommandLine(parameters)) args.push_back(ToUtf8(arg));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The grandchild reports a failed start through this pipe; a start closes it (close-on-exec).
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;

  // Fork twice: the grandchild runs the program and is adopted by init, so nobody has to
  // reap it; the child ends at once and is reaped here. Only async-signal-safe calls follow.
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      syscall(SYS_execveat, program.get(), "", argv.data(), environ, AT_EMPTY_PATH);
      // A script's interpreter opens it as /dev/fd/N, which the close-on-exec descriptor is
      // not; a copy without that flag is.
      if (errno == ENOENT) {
        const int open_copy = fcntl(program.get(), F_DUPFD, 0);
        if (open_copy >= 0) syscall(SYS_execveat, open_copy, "", argv.data(), environ, AT_EMPTY_PATH);
      }
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  close(report[1]);
  int status = 0;
  const bool forked = RetryHostCall([&] { return waitpid(child, &status, 0); }) >= 0 &&
                      WIFEXITED(status) && WEXITSTATUS(status) == 0;
  int error = 0;
  const ssize_t n = forked ? RetryHostCall([&] { return read(report[0], &error, sizeof error); }) : -1;
  close(report[0]);
  return forked && n == 0;
}
