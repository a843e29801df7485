// An owned host descriptor, closed when its owner goes: platform/ only.
#pragma once

#include <unistd.h>

#include <utility>

// HostFd owns one host descriptor and closes it when the owner goes.
class HostFd {
 public:
  HostFd() = default;
  explicit HostFd(int fd) : fd_(fd) {}
  HostFd(HostFd&& other) noexcept : fd_(other.Release()) {}
  // Self-move is skipped, because otherwise the descriptor would be closed and then taken back
  // from itself.
  HostFd& operator=(HostFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.Release();
    }
    return *this;
  }
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  ~HostFd() {
    if (fd_ >= 0) close(fd_);
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor to the caller and leaves -1, so this owner never closes it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};
