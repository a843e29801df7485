// Starting a program of the device: the parameter text is split by the Windows rules and the
// program is executed directly (no shell), detached so that no zombie is left behind.
#include "platform/process.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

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

bool StartProgram(TextView device_program, TextView parameters) {
  const auto host = RegularFileHostPath(device_program);
  if (!host || access(host->c_str(), X_OK) != 0) return false;
  std::vector<std::string> args{*host};
  for (const Text& arg : SplitCommandLine(parameters)) args.push_back(ToUtf8(arg));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Fork twice: the grandchild runs the program and is adopted by init, so nobody has to
  // reap it; the child ends at once and is reaped here. Only async-signal-safe calls follow.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  if (RetryHostCall([&] { return waitpid(child, &status, 0); }) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
