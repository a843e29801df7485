// Packed programs run as the originals did: real programs of this machine and a sample program
// are run before and after packing with the built upx.exe (same output, errors, exit status,
// process, signals), damaged packed programs refuse to start, and -d gives back the original from
// both packed forms. Costs about 5 s, most of it packing python3 and checking its runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/upx/packed_image.h"
#include "tools/upx/packer_job.h"
#include "tools/upx/packed_form/trailer.h"
#include "tools/upx/starter_image.h"
#include "upx_test_support.h"

namespace {

struct Ran {
  std::string out;
  std::string err;
  int status = -1;
  pid_t pid = -1;
};

std::string Slurp(const std::string& path) {
  const Bytes b = ReadHostFile(path);
  return std::string(b.begin(), b.end());
}

// What the kernel is made to answer the starter, through a seccomp filter set up before the start.
enum class Kernel {
  AsIs,
  WithoutMfdExec,     // memfd_create refuses the MFD_EXEC flag with EINVAL, as kernels before 6.3
  RefusingMemfd,      // memfd_create refused (EACCES), as with vm.memfd_noexec=2
  RefusingExecveat,   // execveat refused (EPERM)
};

bool InstallFilter(Kernel kernel) {
  if (kernel == Kernel::AsIs) return true;
  constexpr unsigned kMfdExec = 0x10;
  const unsigned memfd_answer = kernel == Kernel::RefusingMemfd ? SECCOMP_RET_ERRNO | EACCES : SECCOMP_RET_ALLOW;
  const unsigned exec_answer = kernel == Kernel::RefusingExecveat ? SECCOMP_RET_ERRNO | EPERM : SECCOMP_RET_ALLOW;
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execveat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, exec_answer),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_memfd_create, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kMfdExec, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kernel == Kernel::WithoutMfdExec ? SECCOMP_RET_ERRNO | EINVAL : memfd_answer),
      BPF_STMT(BPF_RET | BPF_K, memfd_answer),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter = {static_cast<unsigned short>(std::size(program)), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// Runs `program` with `argv` (argv[0] included, chosen freely), a fixed environment, standard
// input from `input`, in `folder`; the outputs go through files so that no pipe can fill up.
Ran RunProgram(const std::string& program, const std::vector<std::string>& argv, const std::string& input,
               const std::string& folder, Kernel kernel = Kernel::AsIs, const rlimit* file_size = nullptr,
               rlim_t stack_limit = RLIM_INFINITY) {
  const std::string in = folder + "/.in", out = folder + "/.out", err = folder + "/.err";
  WriteHostFile(in, Bytes(input.begin(), input.end()));
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "KIVANO_TEST=a value with blanks", "EMPTY="};
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Ran ran;
  ran.pid = fork();
  if (ran.pid == 0) {
    const int fds[] = {open(in.c_str(), O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                       open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
    for (int i = 0; i < 3; ++i) dup2(fds[i], i);
    for (int i = 0; i < 3; ++i) close(fds[i]);
    const rlimit stack = {stack_limit, stack_limit};
    if (chdir(folder.c_str()) != 0 || !InstallFilter(kernel)) _exit(126);
    if (file_size && setrlimit(RLIMIT_FSIZE, file_size) != 0) _exit(126);
    if (stack_limit != RLIM_INFINITY && setrlimit(RLIMIT_STACK, &stack) != 0) _exit(126);
    execve(program.c_str(), args.data(), envp.data());
    _exit(126);
  }
  waitpid(ran.pid, &ran.status, 0);
  ran.out = Slurp(out);
  ran.err = Slurp(err);
  return ran;
}

int Packer(const TempDevice& device, const std::string& option, const std::string& device_path) {
  const int status = RunToEnd({KIVANO_UPX_EXE, option, device_path}, {"KIVANO_ROOT=" + device.Root()});
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Invocation {
  std::vector<std::string> argv;
  std::string input;
};

struct ProgramRow {
  const char* path;
  const char* level;  // python3 and ldconfig are packed fast to keep the test short
  std::vector<Invocation> runs;
};

TEST(PackedProgram, RunsLikeTheOriginal) {
  const std::string lines = "pear\napple b\nfig a\n";
  const std::vector<ProgramRow> table = {
      {"/usr/bin/ls", "-9", {{{"ls", "-la", "/etc/passwd", "/usr/share/common-licenses"}, ""}, {{"ls", "--version"}, ""}, {{"ls", "/no/such"}, ""}}},
      {"/usr/bin/sort", "-9", {{{"sort"}, lines}, {{"sort", "-r", "-k2"}, lines}, {{"sort", "--no-such-option"}, ""}}},
      {"/usr/bin/sed", "-9", {{{"sed", "s/a/X/g"}, lines}, {{"sed", "-n", "2p"}, lines}, {{"sed", "-e"}, ""}}},
      {"/usr/bin/gzip", "-9", {{{"gzip", "-cn"}, lines}, {{"gzip", "-dc"}, lines}, {{"gzip", "--version"}, ""}}},
      {"/usr/bin/tar",
       "-9",
       {{{"tar", "-cf", "-", "-C", "/etc", "hostname", "passwd"}, ""}, {{"tar", "-tf", "/no/such.tar"}, ""}}},
      {"/usr/bin/python3",
       "-1",
       {{{"python3", "-c", "import sys; print(sys.argv[1:], sys.stdin.read())", "x y"}, lines},
        {{"python3", "-c", "import sys; sys.exit(3)"}, ""},
        {{"python3", "-c", "raise ValueError('no')"}, ""}}},
      {"/sbin/ldconfig", "-1", {{{"ldconfig", "-p"}, ""}, {{"ldconfig", "--version"}, ""}, {{"ldconfig", "--bogus"}, ""}}},
  };
  TempDevice device;
  for (const ProgramRow& row : table) {
    SCOPED_TRACE(row.path);
    const Bytes original = ReadHostFile(row.path);
    const std::string name = std::filesystem::path(row.path).filename().string() + ".exe";
    const std::string device_path = "\\My Documents\\" + name;
    const std::string host = device.Host(FromUtf8(device_path));
    WriteHostFile(host, original);
    chmod(host.c_str(), 0755);
    std::vector<Ran> before;
    for (const Invocation& run : row.runs) before.push_back(RunProgram(host, run.argv, run.input, device.Root()));

    ASSERT_EQ(Packer(device, row.level, device_path), kPackerDone);
    const Bytes packed = ReadHostFile(host);
    ASSERT_LT(packed.size(), original.size());
    ASSERT_TRUE(ReadPackedTrailer(packed).has_value());
    for (std::size_t i = 0; i < row.runs.size(); ++i) {
      SCOPED_TRACE(row.runs[i].argv.back());
      const Ran after = RunProgram(host, row.runs[i].argv, row.runs[i].input, device.Root());
      EXPECT_EQ(after.out, before[i].out);
      EXPECT_EQ(after.err, before[i].err);
      EXPECT_EQ(after.status, before[i].status);
    }

    // Back by -d from the packed form, and from the older form a device may still hold.
    ASSERT_EQ(Packer(device, "-d", device_path), kPackerDone);
    EXPECT_TRUE(ReadHostFile(host) == original) << "-d of the packed form";
    WriteHostFile(host, PackImage(original, LzLevel::Fast).image);
    ASSERT_EQ(Packer(device, "-d", device_path), kPackerDone);
    EXPECT_TRUE(ReadHostFile(host) == original) << "-d of the older form";
  }
}

// The sample program packed: the same process (no fork), the arguments with argv[0] as given, the
// environment, the folder and no stray descriptor; the exit status and the ending signal.
TEST(PackedProgram, KeepsProcessArgumentsEnvironmentAndEnding) {
  TempDevice device;
  const std::string host = device.Host(u"\\My Documents\\sample.exe");
  const Bytes original = ReadHostFile(KIVANO_UPX_SAMPLE_PROGRAM);
  WriteHostFile(host, original);
  chmod(host.c_str(), 0750);
  const std::vector<Invocation> runs = {
      {{"a name of my own", "one", "two words", ""}, ""},
      {{"sample", "--stdin"}, "piped in\n"},
      {{"sample", "--exit", "42"}, ""},
      {{"sample", "--signal", std::to_string(SIGTERM)}, ""},
      {{"sample", "--signal", std::to_string(SIGUSR1)}, ""},
  };
  std::vector<Ran> before;
  for (const Invocation& run : runs) before.push_back(RunProgram(host, run.argv, run.input, device.Root()));
  ASSERT_EQ(Packer(device, "-9", "\\My Documents\\sample.exe"), kPackerDone);
  struct stat st {};
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "the mode is kept";

  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].argv.back());
    const Ran after = RunProgram(host, runs[i].argv, runs[i].input, device.Root());
    const auto without_pid = [](const Ran& ran) { return ran.out.substr(ran.out.find('\n') + 1); };
    EXPECT_EQ(after.out.substr(0, after.out.find('\n')), "pid " + std::to_string(after.pid)) << "replaced, not forked";
    EXPECT_EQ(without_pid(after), without_pid(before[i]));
    EXPECT_EQ(after.err, before[i].err);
    EXPECT_EQ(after.status, before[i].status);
  }
  EXPECT_TRUE(WIFSIGNALED(before[3].status) && WTERMSIG(before[3].status) == SIGTERM);
  EXPECT_NE(before[0].out.find("argv[0] a name of my own\nargv[1] one\nargv[2] two words\nargv[3] \nenv PATH="),
            std::string::npos);
}

// Damage anywhere after the starter, or a file cut short: one line on standard error, status
// 127, and the program never runs (it would print). Positions and lengths are sampled, in the form
// of each method.
TEST(PackedProgram, RefusesDamagedDataWithStatus127AndRunsNothing) {
  TempDevice device;
  const std::string host = device.Host(u"\\My Documents\\sample.exe");
  for (const std::string level : {"-1", "-9"}) {
    SCOPED_TRACE(level);
    WriteHostFile(host, ReadHostFile(KIVANO_UPX_SAMPLE_PROGRAM));
    chmod(host.c_str(), 0755);
    ASSERT_EQ(Packer(device, level, "\\My Documents\\sample.exe"), kPackerDone);
    const Bytes packed = ReadHostFile(host);
    const std::size_t start = StarterImage(level == "-1" ? kCodecZstd : kCodecLzma).size();
    std::vector<Bytes> damaged;
    std::vector<std::string> names;
    constexpr std::size_t kSamples = 24;
    for (std::size_t i = 0; i < kSamples; ++i) {
      const std::size_t at = start + (packed.size() - start - 1) * i / (kSamples - 1);
      Bytes flipped = packed;
      flipped[at] ^= static_cast<std::uint8_t>(1u << (i % 8));
      damaged.push_back(flipped);
      names.push_back("bit flipped at " + std::to_string(at));
      const std::size_t length = start + (packed.size() - start) * i / kSamples;
      damaged.emplace_back(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(length));
      names.push_back("cut to " + std::to_string(length));
    }
    for (const std::size_t length : {packed.size() - 1, packed.size() - kTrailerSize, packed.size() - kTrailerSize - 1}) {
      damaged.emplace_back(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(length));
      names.push_back("cut to " + std::to_string(length));
    }
    for (std::size_t i = 0; i < damaged.size(); ++i) {
      SCOPED_TRACE(names[i]);
      WriteHostFile(host, damaged[i]);
      const Ran ran = RunProgram(host, {"sample"}, "", device.Root());
      EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 127) << ran.status;
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(ran.err, "sample.exe: packed program: its packed data is damaged; not run\n");
    }
  }
}

// A small stack limit, under which the original runs: the starter's tables lie in a mapping of
// their own, so the packed program runs there too, in the form of each method.
TEST(PackedProgram, RunsUnderTheSmallStackLimitTheOriginalRunsUnder) {
  TempDevice device;
  const std::string host = device.Host(u"\\My Documents\\sample.exe");
  for (const rlim_t limit : {24 * 1024, 32 * 1024}) {
    for (const std::string level : {"-1", "-9"}) {
      SCOPED_TRACE(level + " with a stack of " + std::to_string(limit / 1024) + " KiB");
      WriteHostFile(host, ReadHostFile(KIVANO_UPX_SAMPLE_PROGRAM));
      chmod(host.c_str(), 0755);
      const Ran plain = RunProgram(host, {"sample", "x"}, "", device.Root(), Kernel::AsIs, nullptr, limit);
      ASSERT_TRUE(WIFEXITED(plain.status) && WEXITSTATUS(plain.status) == 0) << plain.status;
      ASSERT_EQ(Packer(device, level, "\\My Documents\\sample.exe"), kPackerDone);
      const Ran packed = RunProgram(host, {"sample", "x"}, "", device.Root(), Kernel::AsIs, nullptr, limit);
      EXPECT_EQ(packed.status, plain.status);
      EXPECT_EQ(packed.err, "");
      EXPECT_EQ(packed.out.substr(packed.out.find('\n')), plain.out.substr(plain.out.find('\n')));
    }
  }
}

// The in-memory file counts against the file-size limit, which the original never meets: under a
// soft limit the program runs as the original does and sees the limit it was given; where the
// hard limit is too small as well, one line names it and the status is 127, never SIGXFSZ.
TEST(PackedProgram, RunsUnderAFileSizeLimitAsTheOriginalDoes) {
  TempDevice device;
  const std::string host = device.Host(u"\\My Documents\\sample.exe");
  WriteHostFile(host, ReadHostFile(KIVANO_UPX_SAMPLE_PROGRAM));
  chmod(host.c_str(), 0755);
  const rlimit soft = {4096, RLIM_INFINITY}, soft_and_hard = {4096, 4096};
  const Ran plain_soft = RunProgram(host, {"sample"}, "", device.Root(), Kernel::AsIs, &soft);
  const Ran plain_hard = RunProgram(host, {"sample"}, "", device.Root(), Kernel::AsIs, &soft_and_hard);
  ASSERT_EQ(plain_soft.status, 0);
  ASSERT_EQ(plain_hard.status, 0);
  ASSERT_NE(plain_soft.out.find("\nfile size limit 4096 "), std::string::npos) << plain_soft.out;
  ASSERT_EQ(Packer(device, "-1", "\\My Documents\\sample.exe"), kPackerDone);

  const Ran packed_soft = RunProgram(host, {"sample"}, "", device.Root(), Kernel::AsIs, &soft);
  EXPECT_EQ(packed_soft.status, 0);
  EXPECT_EQ(packed_soft.err, "");
  const auto after_pid = [](const std::string& out) { return out.substr(out.find('\n')); };
  EXPECT_EQ(after_pid(packed_soft.out), after_pid(plain_soft.out)) << "the limit put back as it was";

  const Ran packed_hard = RunProgram(host, {"sample"}, "", device.Root(), Kernel::AsIs, &soft_and_hard);
  EXPECT_EQ(packed_hard.status, 127 << 8);
  EXPECT_EQ(packed_hard.out, "");
  EXPECT_EQ(packed_hard.err, "sample.exe: packed program: its unpacked size is over the file-size limit (ulimit -f); not run\n");
}

// A file's name may hold control characters; the starter's one line shows them escaped, so that
// a name cannot clear the screen or recolour the terminal.
TEST(PackedProgram, ShowsAControlCharacterInItsNameEscaped) {
  TempDevice device;
  const std::string host = device.Host(u"\\My Documents\\sample.exe");
  WriteHostFile(host, ReadHostFile(KIVANO_UPX_SAMPLE_PROGRAM));
  ASSERT_EQ(Packer(device, "-1", "\\My Documents\\sample.exe"), kPackerDone);
  Bytes damaged = ReadHostFile(host);
  damaged.pop_back();
  const std::string odd = device.Root() + "/My Documents/\x1b[2J\tsam\x7f\xc2\x9bple\xe4\xb8\xad.exe";
  WriteHostFile(odd, damaged);
  chmod(odd.c_str(), 0755);
  const Ran ran = RunProgram(odd, {"sample"}, "", device.Root());
  EXPECT_EQ(ran.status, 127 << 8);
  EXPECT_EQ(ran.err, "\\x1B[2J\\x09sam\\x7F\\x9Bple\xe4\xb8\xad.exe: packed program: its packed data is damaged; not run\n")
      << "a Chinese character stays as it is";
}

// Kernels that refuse the in-memory file or running it: one line and 127. One that does not know
// MFD_EXEC: the starter asks again without it and the program runs.
TEST(PackedProgram, AKernelThatRefusesGetsOneLineAndStatus127) {
  TempDevice device;
  const std::string host = device.Host(u"\\My Documents\\sample.exe");
  WriteHostFile(host, ReadHostFile(KIVANO_UPX_SAMPLE_PROGRAM));
  chmod(host.c_str(), 0755);
  const Ran plain = RunProgram(host, {"sample", "x"}, "", device.Root());
  ASSERT_EQ(Packer(device, "-1", "\\My Documents\\sample.exe"), kPackerDone);
  const struct {
    const char* name;
    Kernel kernel;
    int status;
    std::string err;
  } cases[] = {
      {"no MFD_EXEC", Kernel::WithoutMfdExec, plain.status, ""},
      {"memfd_create refused", Kernel::RefusingMemfd, 127 << 8,
       "sample.exe: packed program: the kernel refused an in-memory file; not run\n"},
      {"execveat refused", Kernel::RefusingExecveat, 127 << 8,
       "sample.exe: packed program: the kernel refused to run the unpacked program\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran ran = RunProgram(host, {"sample", "x"}, "", device.Root(), c.kernel);
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.err, c.err);
    if (c.err.empty()) {
      EXPECT_EQ(ran.out.substr(ran.out.find('\n')), plain.out.substr(plain.out.find('\n')));
    } else {
      EXPECT_EQ(ran.out, "");
    }
  }
}

}  // namespace
