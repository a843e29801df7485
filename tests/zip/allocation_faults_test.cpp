// Failed allocations while entries are compressed on threads: a thread that cannot get its
// buffer must fail the adds, never end the program. The allocation operators of this test
// program are replaced by ones that can be told to refuse one size of block.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "zip/archive_writer.h"
#include "zip/deflate/deflate_encoder.h"
#include "zip/parallel_archive.h"
#include "zip_test_device.h"

namespace {

// Allocations of exactly this many bytes fail while it is not 0.
std::atomic<std::size_t> g_refused_size = 0;

void* Allocate(std::size_t size) {
  if (size != 0 && size == g_refused_size.load()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// In a child process, so that a fault shows as its death. Every compressing thread's buffer is
// refused: the adds fail as failed writes, and the old archive stays.
TEST(ParallelArchiveMemory, ThreadWithoutItsBufferFailsTheAddsAndEndsNothing) {
  ZipTestDevice device;
  device.Write("a", TextBytes(40000, 1));
  device.Write("out.zip", RandomBytes(300, 2));
  const pid_t child = fork();
  if (child == 0) {
    std::vector<ArchiveAddRequest> requests;
    for (int i = 0; i < 6; ++i) requests.push_back({u"a" + Text(1, u'0' + i) + u".txt", ZipTestDevice::Device("a")});
    ScopedArchive archive(ArchiveCreate(ZipTestDevice::Device("out.zip")));
    g_refused_size = kDeflateBufferSize;
    const ArchiveResult added = ArchiveAddFiles(archive.get(), requests, 2, [](std::size_t, ArchiveResult) {});
    g_refused_size = 0;
    _exit(added == ArchiveResult::WriteFailed ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(device.Read("out.zip"), RandomBytes(300, 2));
}
