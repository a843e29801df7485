// The power-cut model: synced bytes and names recorded at each sync, the storage as it is at
// the cut, and images mixed from the two.
#include "tests/support/power_cut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace {

std::string ReadAll(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::ifstream in(self, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadPath(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char* KindName(HostOpKind kind) {
  switch (kind) {
    case HostOpKind::Create: return "Create";
    case HostOpKind::Write: return "Write";
    case HostOpKind::Truncate: return "Truncate";
    case HostOpKind::Sync: return "Sync";
    case HostOpKind::Rename: return "Rename";
    case HostOpKind::Link: return "Link";
    case HostOpKind::Unlink: return "Unlink";
    case HostOpKind::MakeFolder: return "MakeFolder";
    case HostOpKind::RemoveFolder: return "RemoveFolder";
  }
  return "?";
}

}  // namespace

PowerCut::PowerCut(const std::string& root, std::size_t cut_at) : root_(root), cut_at_(cut_at) {
  struct stat st {};
  if (stat(root.c_str(), &st) != 0) throw std::runtime_error("no root " + root);
  root_key_ = KeyOf(st);
  SnapshotTree(root);
  if (cut_at_ == 0) at_cut_ = Fingerprint();
  SetHostOpObserverForTesting(this);
}

PowerCut::~PowerCut() { SetHostOpObserverForTesting(nullptr); }

void PowerCut::IgnoreFolder(const std::string& host_folder) {
  std::lock_guard hold(lock_);
  ignored_ = host_folder + "/";
  struct stat st {};
  if (stat(host_folder.c_str(), &st) == 0) ignored_folder_ = KeyOf(st);
  if (at_cut_) at_cut_ = Fingerprint();
}

std::size_t PowerCut::changes() const {
  std::lock_guard hold(lock_);
  return changes_;
}

bool PowerCut::cut() const {
  std::lock_guard hold(lock_);
  return changes_ >= cut_at_;
}

std::string PowerCut::Log() const {
  std::lock_guard hold(lock_);
  std::string text;
  for (const std::string& word : log_) text += word + " ";
  return text;
}

PowerCut::Key PowerCut::KeyOf(const struct stat& st) const {
  const auto found = generation_.find({st.st_dev, st.st_ino});
  return {st.st_dev, st.st_ino, found == generation_.end() ? 0u : found->second};
}

PowerCut::Listing PowerCut::ListFolder(int fd) const {
  Listing listing;
  const int copy = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return listing;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return listing;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    listing[name] = {S_ISDIR(st.st_mode), KeyOf(st)};
  }
  closedir(dir);
  return listing;
}

void PowerCut::Snapshot(int fd, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    synced_names_[KeyOf(st)] = ListFolder(fd);
  } else if (S_ISREG(st.st_mode)) {
    synced_bytes_[KeyOf(st)] = ReadAll(fd);
    synced_stamp_[KeyOf(st)] = {st.st_size, st.st_ctim};
  }
}

void PowerCut::SnapshotTree(const std::string& host) {
  const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  fstat(fd, &st);
  Snapshot(fd, st);
  for (const auto& [name, entry] : synced_names_[KeyOf(st)]) {
    const std::string path = host + "/" + name;
    if (entry.folder) {
      SnapshotTree(path);
    } else {
      const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat fst {};
      if (file >= 0 && fstat(file, &fst) == 0) Snapshot(file, fst);
      if (file >= 0) close(file);
    }
  }
  close(fd);
}

// Before a name goes (unlink, or a rename over it): when it is the inode's last name, the inode
// is freed and its number may come back for a new file, which must not be taken for this one.
void PowerCut::ForgetIfLastName(int folder, const char* name) {
  struct stat st {};
  if (name != nullptr && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_nlink <= 1)
    dying_.push_back({st.st_dev, st.st_ino});
}

void PowerCut::Touch(int fd) {
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0) touched_.insert(KeyOf(st));
}

void PowerCut::Touch(int folder, const char* name) {
  struct stat st {};
  if (name != nullptr && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) touched_.insert(KeyOf(st));
}

int PowerCut::Allow(const HostOp& op) {
  std::lock_guard hold(lock_);
  if (changes_ >= cut_at_) {
    if (!at_cut_) at_cut_ = Fingerprint();
    return EIO;
  }
  ++changes_;
  log_.push_back(KindName(op.kind));
  // What the change touches, as it is before: the file written, the entries named, the folders
  // whose names change.
  if (op.kind != HostOpKind::Sync) {
    Touch(op.fd);
    Touch(op.folder);
    Touch(op.folder2);
    Touch(op.folder, op.name);
    Touch(op.folder2, op.name2);
  }
  if (op.kind == HostOpKind::Unlink || op.kind == HostOpKind::RemoveFolder) ForgetIfLastName(op.folder, op.name);
  if (op.kind == HostOpKind::Rename) ForgetIfLastName(op.folder2, op.name2);
  if (op.kind == HostOpKind::Create) {
    // No entry yet, or a folder: an unnamed file (O_TMPFILE) made in it.
    struct stat st {};
    creates_new_ = fstatat(op.folder, op.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode);
  }
  return 0;
}

void PowerCut::Done(const HostOp& op) {
  std::lock_guard hold(lock_);
  for (const auto& inode : dying_) ++generation_[inode];
  dying_.clear();
  if (op.kind == HostOpKind::Create && creates_new_) {
    // A new inode may carry the number of one freed unseen (a file without a name, closed):
    // whatever the model knows under that number is another file's.
    struct stat st {};
    if (fstat(op.fd, &st) == 0) ++generation_[{st.st_dev, st.st_ino}];
  }
  if (op.kind == HostOpKind::Sync) {
    struct stat st {};
    if (fstat(op.fd, &st) == 0) Snapshot(op.fd, st);
  }
  if (op.kind == HostOpKind::Create) Touch(op.fd);
  if (op.kind == HostOpKind::Link || op.kind == HostOpKind::Rename) Touch(op.folder2, op.name2);
  if (!at_cut_ && changes_ == cut_at_) at_cut_ = Fingerprint();
}

std::string PowerCut::Fingerprint() const {
  std::string text;
  const Storage now = Walk();
  for (const auto& [key, path] : now.paths) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    if (path.starts_with(ignored_)) continue;
    text += path + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size);
    // A file under a watched change may still have its mode, owner or times set (no change of
    // its bytes or names, which are the model's); one linked into an image has its change time
    // moved by that. Any other file keeps its change time, unless someone writes to it.
    const timespec time = linked_.count(key) > 0 ? st.st_mtim : st.st_ctim;
    if (touched_.count(key) == 0) text += " " + std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
    text += "\n";
  }
  for (const auto& [key, listing] : now.names)
    for (const auto& [name, entry] : listing)
      if (entry.folder) text += name + "/ " + std::to_string(std::get<1>(entry.key)) + "\n";
  return text;
}

PowerCut::Storage PowerCut::Walk() const {
  Storage now;
  std::vector<std::string> folders{root_};
  while (!folders.empty()) {
    const std::string host = folders.back();
    folders.pop_back();
    const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    fstat(fd, &st);
    Listing listing = ListFolder(fd);
    close(fd);
    for (const auto& [name, entry] : listing) {
      if (entry.folder) folders.push_back(host + "/" + name);
      else now.paths[entry.key] = host + "/" + name;
    }
    now.names[KeyOf(st)] = std::move(listing);
  }
  return now;
}

std::string PowerCut::Outside(const Storage& now) const {
  if (at_cut_) {
    const std::string now = Fingerprint();
    if (now != *at_cut_) {
      // The first line that differs says where.
      std::size_t at = 0;
      while (at < now.size() && at < at_cut_->size() && now[at] == (*at_cut_)[at]) ++at;
      const std::size_t line = now.rfind('\n', at) == std::string::npos ? 0 : now.rfind('\n', at) + 1;
      return "the storage changed after the cut: " + now.substr(line, now.find('\n', line) - line) + " (was " +
             at_cut_->substr(line, at_cut_->find('\n', line) - line) + ")";
    }
  }
  for (const auto& [key, path] : now.paths) {
    const auto stamp = synced_stamp_.find(key);
    struct stat st {};
    if (stamp == synced_stamp_.end() || touched_.count(key) > 0 || path.starts_with(ignored_) ||
        stat(path.c_str(), &st) != 0)
      continue;
    const bool linked = linked_.count(key) > 0;
    if (st.st_size != stamp->second.first ||
        (!linked && (st.st_ctim.tv_sec != stamp->second.second.tv_sec || st.st_ctim.tv_nsec != stamp->second.second.tv_nsec)))
      return path + " changed outside the watched seam";
  }
  for (const auto& [key, listing] : now.names) {
    const auto synced = synced_names_.find(key);
    if (synced == synced_names_.end() || touched_.count(key) > 0 || key == ignored_folder_) continue;
    if (synced->second.size() != listing.size() ||
        !std::equal(listing.begin(), listing.end(), synced->second.begin(), [](const auto& a, const auto& b) {
          return a.first == b.first && a.second.key == b.second.key;
        }))
      return "a folder's names changed outside the watched seam: " + std::to_string(std::get<1>(key));
  }
  for (const auto& [key, path] : now.paths)
    if (synced_stamp_.count(key) == 0 && touched_.count(key) == 0 && !path.starts_with(ignored_))
      return path + " appeared outside the watched seam";
  return {};
}

std::string PowerCut::OutsideChanges() const {
  std::lock_guard hold(lock_);
  return Outside(Walk());
}

void PowerCut::Materialise(const std::string& image, std::uint32_t seed) {
  std::lock_guard hold(lock_);
  std::mt19937 random(seed);
  const auto pick = [&](int choices) {
    if (seed == 0) return 0;
    if (seed == 1) return choices - 1;
    return static_cast<int>(random() % static_cast<unsigned>(choices));
  };
  const Storage storage = Walk();
  if (const std::string outside = Outside(storage); !outside.empty())
    throw std::logic_error("the power cut's model does not hold: " + outside);
  const std::map<Key, Listing>& now_names = storage.names;
  std::map<Key, std::string> now_paths = storage.paths;
  // Whether the file under `key` is the one recorded, untouched since: no watched change, and the
  // same size and change time (which any write moves, also one that puts the modification time back).
  const auto untouched = [&](const Key& key) {
    const auto stamp = synced_stamp_.find(key);
    const auto path = now_paths.find(key);
    struct stat st {};
    return stamp != synced_stamp_.end() && path != now_paths.end() && touched_.count(key) == 0 &&
           stat(path->second.c_str(), &st) == 0 && st.st_size == stamp->second.first &&
           (linked_.count(key) > 0 || (st.st_ctim.tv_sec == stamp->second.second.tv_sec &&
                                        st.st_ctim.tv_nsec == stamp->second.second.tv_nsec));
  };
  std::map<Key, std::string> chosen_bytes;
  const auto bytes_of = [&](const Key& key) -> const std::string& {
    auto found = chosen_bytes.find(key);
    if (found != chosen_bytes.end()) return found->second;
    const auto synced_it = synced_bytes_.find(key);
    const std::string synced = synced_it == synced_bytes_.end() ? std::string() : synced_it->second;
    const auto path = now_paths.find(key);
    const std::string now = path == now_paths.end() ? synced : ReadPath(path->second);
    std::string bytes = synced;
    if (now != synced) {
      // Lost, kept, or torn: the new bytes up to a 4 KiB boundary, the old ones after it.
      const int choice = pick(3);
      if (choice == 2) {
        bytes = now;
      } else if (choice == 1) {
        const std::size_t pages = std::max(now.size(), synced.size()) / 4096 + 1;
        const std::size_t cut = 4096 * (random() % pages);
        bytes = now.substr(0, std::min(cut, now.size()));
        if (synced.size() > cut) bytes += synced.substr(cut);
        bytes.resize(random() % 2 ? now.size() : synced.size());
      }
    }
    return chosen_bytes.emplace(key, std::move(bytes)).first->second;
  };
  // Folders from the root down, each name as its folder's last sync has it or as it is now.
  std::vector<std::pair<Key, std::string>> todo{{root_key_, image}};
  while (!todo.empty()) {
    const auto [key, host] = todo.back();
    todo.pop_back();
    const Listing none;
    const auto synced_it = synced_names_.find(key);
    const auto now_it = now_names.find(key);
    const Listing& synced = synced_it == synced_names_.end() ? none : synced_it->second;
    const Listing& now = now_it == now_names.end() ? none : now_it->second;
    std::vector<std::string> names;
    for (const auto& [name, entry] : synced) names.push_back(name);
    for (const auto& [name, entry] : now) names.push_back(name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names) {
      const auto s = synced.find(name);
      const auto n = now.find(name);
      const bool same = s != synced.end() && n != now.end() && s->second.key == n->second.key &&
                        s->second.folder == n->second.folder;
      const Entry* entry = nullptr;
      if (same || pick(2) == 1) {
        entry = n != now.end() ? &n->second : nullptr;
      } else {
        entry = s != synced.end() ? &s->second : nullptr;
      }
      if (entry == nullptr) continue;
      const std::string path = host + "/" + name;
      if (entry->folder) {
        mkdir(path.c_str(), 0755);
        todo.push_back({entry->key, path});
      } else if (!untouched(entry->key) || link(now_paths[entry->key].c_str(), path.c_str()) != 0) {
        std::ofstream(path, std::ios::binary) << bytes_of(entry->key);
      } else {
        // Links into images, made and removed, move the file's change time: from now on only
        // its size and modification time tell whether someone else changed it.
        linked_.insert(entry->key);
      }
    }
  }
  // Its own links are the only changes since: the storage as it is now stands for the cut.
  if (at_cut_) at_cut_ = Fingerprint();
}
