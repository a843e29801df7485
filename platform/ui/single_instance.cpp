// The device claim: flock on the root folder (the same folder by any path, held until the
// process ends, never inherited by the packer) and a local socket in the abstract namespace,
// named after the root's device and inode, on which a later start knocks once.
#include "platform/ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

struct Claim {
  int root_fd = -1;
  int listen_fd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
};
Claim g_claim;
std::function<void()> g_raise;

void RaiseWindows() {
  QWidget* modal = QApplication::activeModalWidget();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window == modal) continue;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
  }
  // A box or chooser on top keeps the focus it has on the phone.
  if (modal) {
    modal->raise();
    modal->activateWindow();
  }
}

// Only a program of the same user may knock, and only such a program is knocked on.
bool SameUser(int socket_fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

sockaddr_un Address(const struct stat& root, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract: the name lives in the kernel, not on any disk, and goes with the process.
  const int written = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "kivano/%llx/%llx",
                                    static_cast<unsigned long long>(root.st_dev),
                                    static_cast<unsigned long long>(root.st_ino));
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(written));
  return address;
}

void Listen(const struct stat& root) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  socklen_t length = 0;
  const sockaddr_un address = Address(root, length);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) {
    close(fd);  // the program runs all the same; it just cannot be called forward
    return;
  }
  g_claim.listen_fd = fd;
  g_claim.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(g_claim.notifier.get(), &QSocketNotifier::activated, [] {
    for (;;) {
      const int knock = accept4(g_claim.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (knock < 0) return;
      const bool ours = SameUser(knock);
      close(knock);
      if (ours) (g_raise ? g_raise : RaiseWindows)();
    }
  });
}

// The first program may still be on its way up: knock for up to a second.
void Knock(const struct stat& root) {
  socklen_t length = 0;
  const sockaddr_un address = Address(root, length);
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      // The connection is the knock; the byte only says so to a reader. The first program may
      // have hung up already, which must not end this one by SIGPIPE.
      if (SameUser(fd)) {
        const char knock = 'r';
        [[maybe_unused]] const ssize_t sent = send(fd, &knock, 1, MSG_NOSIGNAL);
      }
      close(fd);
      return;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

bool ClaimDevice(const std::string& host_root) {
  const int fd = open(host_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat root {};
  if (fd < 0 || fstat(fd, &root) != 0) {
    if (fd >= 0) close(fd);
    return true;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    if (errno != EWOULDBLOCK) return true;
    Knock(root);
    return false;
  }
  ReleaseDevice();  // one claim per process: another root's goes
  g_claim.root_fd = fd;
  Listen(root);
  return true;
}

void SetRaiseHandler(std::function<void()> handler) { g_raise = std::move(handler); }

void ReleaseDevice() {
  g_claim.notifier.reset();
  if (g_claim.listen_fd >= 0) close(g_claim.listen_fd);
  if (g_claim.root_fd >= 0) close(g_claim.root_fd);
  g_claim = Claim{};
}
