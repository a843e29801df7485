// A simulated power cut at the platform's storage seam (platform/host_ops.h), for tests.
//
// While installed, it counts every change the platform makes to the files below a host folder
// and keeps a model of what the disk holds for certain: a file's bytes as of its last fsync, a
// folder's names as of its last sync (everything there when the cut was installed counts as on
// the disk). At the chosen change the power goes: that change and every later one fail with
// EIO, so the files stay as they were at that moment. Materialise then writes one state the
// storage may come back in: for each name, what its folder's last sync recorded or what it is
// now; for each file, its synced bytes, its bytes now, or its bytes now up to a 4 KiB boundary
// and the synced ones after. A seed picks among them; seed 0 takes everything unsynced as lost
// and seed 1 as kept, the others mix. A file nothing has changed since it was recorded (no watched
// change, the same size and change time) is hard-linked into the image rather than copied, so an
// image of a device with large programs on it is cheap: images are for reading only.
//
// The model holds only while every change goes through the seam: whatever another process (a
// packer of its own) or an unwatched call writes, syncs, names or frees is unknown to it, and so is
// anything that changes after the cut. Materialise refuses (throws) when it finds such a change:
// a known file whose size or change time moved with no watched change to it, a folder whose names
// changed with no watched change in it, or any difference from the storage as it was at the cut.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host_ops.h"

class PowerCut : public HostOpObserver {
 public:
  static constexpr std::size_t kNever = static_cast<std::size_t>(-1);

  // Installs itself; the power goes at change `cut_at` (counted from 0), or never.
  PowerCut(const std::string& root, std::size_t cut_at);
  ~PowerCut() override;
  PowerCut(const PowerCut&) = delete;
  PowerCut& operator=(const PowerCut&) = delete;

  // Changes made (not those refused after the cut).
  std::size_t changes() const;
  bool cut() const;
  // The changes made, one word each ("Create", "Write", "Sync", ...), for failure messages.
  std::string Log() const;

  // Writes into the empty host folder `image` one state the storage may be in after the cut.
  void Materialise(const std::string& image, std::uint32_t seed);

  int Allow(const HostOp& op) override;
  void Done(const HostOp& op) override;

  // What changed outside the seam, as Materialise finds it; empty when nothing did.
  std::string OutsideChanges() const;
  // Leaves out of that check the files of one folder (a host path below the root) that a test's
  // own helpers write unwatched, such as a stand-in's log.
  void IgnoreFolder(const std::string& host_folder);

  // Which file or folder a model entry is: the host's device and inode, and a generation that
  // tells apart inodes that reuse a number after the earlier one was freed.
  using Key = std::tuple<dev_t, ino_t, unsigned>;
  struct Entry {
    bool folder = false;
    Key key{};
  };
  using Listing = std::map<std::string, Entry>;

 private:
  Key KeyOf(const struct stat& st) const;
  Listing ListFolder(int fd) const;
  void Snapshot(int fd, const struct stat& st);
  void SnapshotTree(const std::string& host);
  void ForgetIfLastName(int folder, const char* name);
  void Touch(int fd);
  void Touch(int folder, const char* name);
  std::string Fingerprint() const;
  // The storage now: each folder's names and each file's host path, by key.
  struct Storage {
    std::map<Key, Listing> names;
    std::map<Key, std::string> paths;
  };
  Storage Walk() const;
  std::string Outside(const Storage& now) const;

  mutable std::mutex lock_;
  std::string root_;
  std::size_t cut_at_;
  std::size_t changes_ = 0;
  std::vector<std::string> log_;
  std::map<std::pair<dev_t, ino_t>, unsigned> generation_;
  std::map<Key, std::string> synced_bytes_;  // files: bytes as of their last fsync
  std::map<Key, std::pair<off_t, timespec>> synced_stamp_;  // their size and change time then
  std::set<Key> touched_;                    // files and folders a watched change has touched
  std::map<Key, Listing> synced_names_;      // folders: names as of their last sync
  Key root_key_{};
  // Set between Allow and Done of an unlink or rename: an inode whose last name goes.
  std::vector<std::pair<dev_t, ino_t>> dying_;
  bool creates_new_ = false;  // between Allow and Done of a Create
  std::optional<std::string> at_cut_;  // the storage as it was when the power went
  std::set<Key> linked_;               // files hard-linked into an image
  std::string ignored_ = "\n";        // the host path (with a slash) of IgnoreFolder's folder
  Key ignored_folder_{};
};
