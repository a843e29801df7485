// A program for the packed-program tests: prints its process ID, arguments (argv[0] too),
// environment, file-size limit, working folder and open descriptors, so one run before packing and one after can
// be compared line by line. "--stdin" copies standard input out, "--exit N" ends with status N and
// "--signal N" ends by signal N.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  std::printf("pid %d\n", static_cast<int>(getpid()));
  for (int i = 0; i < argc; ++i) std::printf("argv[%d] %s\n", i, argv[i]);
  for (char** e = environ; *e; ++e) std::printf("env %s\n", *e);
  rlimit file_size{};
  getrlimit(RLIMIT_FSIZE, &file_size);
  std::printf("file size limit %llu %llu\n", static_cast<unsigned long long>(file_size.rlim_cur),
              static_cast<unsigned long long>(file_size.rlim_max));
  char cwd[4096];
  std::printf("cwd %s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
  // A descriptor the starter left open would show here.
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds))
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(fds)) std::printf("fd %s\n", entry->d_name);
    closedir(fds);
  }
  const std::string option = argc > 1 ? argv[1] : "";
  if (option == "--stdin")
    for (int c; (c = std::getchar()) != EOF;) std::putchar(c);
  std::fflush(stdout);
  if (option == "--exit" && argc > 2) return std::atoi(argv[2]);
  if (option == "--signal" && argc > 2) raise(std::atoi(argv[2]));
  return 0;
}
