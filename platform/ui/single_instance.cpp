// The device claim: flock on the root folder (the same folder by any path, held until the
// process ends, never inherited by the packer) and a local socket in a folder private to the
// user, named after the root's device and inode, on which a later start knocks once.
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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Claim {
  int root_fd = -1;
  int listen_fd = -1;
  std::string socket_path;  // removed again when the claim ends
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

// A folder that is this user's alone: a real folder (no link), owned by the user, that nobody
// else may read, write or enter.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The private folders a socket may be in, the one a claim listens in first: the session's
// runtime folder, made by the system for this user alone, then a folder of our own in /tmp
// (made when `make` says so). A folder that is there but not the user's alone is never used:
// another user may have made it to take the socket's place.
std::vector<std::string> SocketFolders(bool make) {
  std::vector<std::string> folders;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && IsPrivateFolder(runtime))
    folders.emplace_back(runtime);
  const std::string own = "/tmp/kivano-" + std::to_string(getuid());
  if (make) mkdir(own.c_str(), 0700);
  if (IsPrivateFolder(own)) folders.push_back(own);
  return folders;
}

// The socket's host path in a folder, named after the root's device and inode; "" when there is
// no folder or the name would not fit a socket address.
std::string SocketPath(const std::string& folder, const struct stat& root) {
  if (folder.empty()) return {};
  char name[64];
  std::snprintf(name, sizeof name, "/kivano-%llx-%llx.sock", static_cast<unsigned long long>(root.st_dev),
                static_cast<unsigned long long>(root.st_ino));
  const std::string path = folder + name;
  return path.size() < sizeof(sockaddr_un::sun_path) ? path : std::string();
}

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

void Listen(const struct stat& root) {
  const std::string path = SocketPath(PrivateSocketFolder(), root);
  if (path.empty()) return;  // the program runs all the same; it just cannot be called forward
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  // This process holds the device's lock: a socket already there is a killed program's.
  struct stat old {};
  if (lstat(path.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) unlink(path.c_str());
  const sockaddr_un address = Address(path);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return;
  }
  g_claim.listen_fd = fd;
  g_claim.socket_path = path;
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

// One knock on the socket at `path`: true when this user's program answered.
bool KnockAt(const std::string& path) {
  if (path.empty()) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_un address = Address(path);
  const bool ours = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && SameUser(fd);
  if (ours) {
    // The connection is the knock; the byte only says so to a reader. The first program may
    // have hung up already, which must not end this one by SIGPIPE.
    const char knock = 'r';
    [[maybe_unused]] const ssize_t sent = send(fd, &knock, 1, MSG_NOSIGNAL);
  }
  close(fd);
  return ours;
}

// The first program may still be on its way up: knock for up to a second, in every folder it may
// listen in (a start from another session may see another runtime folder). True when this
// user's program answered.
bool Knock(const struct stat& root) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    for (const std::string& folder : SocketFolders(false))
      if (KnockAt(SocketPath(folder, root))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

std::string PrivateSocketFolder() {
  const std::vector<std::string> folders = SocketFolders(true);
  return folders.empty() ? std::string() : folders.front();
}

DeviceClaim ClaimDevice(const std::string& host_root) {
  const int fd = open(host_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat root {};
  if (fd < 0 || fstat(fd, &root) != 0) {
    if (fd >= 0) close(fd);
    return DeviceClaim::Claimed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error != EWOULDBLOCK) return DeviceClaim::Claimed;
    return Knock(root) ? DeviceClaim::CalledForward : DeviceClaim::HeldElsewhere;
  }
  ReleaseDevice();  // one claim per process: another root's goes
  g_claim.root_fd = fd;
  Listen(root);
  return DeviceClaim::Claimed;
}

void SetRaiseHandler(std::function<void()> handler) { g_raise = std::move(handler); }

void ReleaseDevice() {
  g_claim.notifier.reset();
  if (g_claim.listen_fd >= 0) close(g_claim.listen_fd);
  // Removed while the device's lock is still held, so it is this claim's socket that goes.
  if (!g_claim.socket_path.empty()) unlink(g_claim.socket_path.c_str());
  if (g_claim.root_fd >= 0) close(g_claim.root_fd);
  g_claim = Claim{};
}
