// Compressing entries on worker threads while the caller's thread writes them in order. The
// workers hand compressed bytes over in blocks taken from one bounded pool; the writer puts
// each entry's blocks into the archive through the writer's own steps (archive_writer_steps.h)
// and gives the blocks back.
#include "zip/parallel_archive.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/device.h"
#include "zip/archive_writer_steps.h"
#include "zip/deflate/deflate_encoder.h"

namespace {

constexpr std::size_t kBlockSize = kDeflateBufferSize;
constexpr std::size_t kBlockLimit = kParallelDataLimit / kBlockSize;
// Blocks that only the entry being written may take, so that it always moves on, however many
// blocks the entries behind it hold.
constexpr std::size_t kWriterReserve = 4;
// How far past the entry being written a worker may start one. Every entry in flight has a
// record; entries that fail to open hold no blocks, so this is what bounds their records.
constexpr std::size_t kMostAhead = 256;

struct Block {
  std::unique_ptr<unsigned char[]> bytes;
  std::uint32_t length = 0;
};

// One deflated entry on its way from a worker to the archive. Every field is guarded by the
// adder's lock.
struct Slot {
  bool opened = false;     // open_result is known, and the entry built when it is Ok
  bool done = false;       // the worker is through with the entry
  bool abandoned = false;  // the writer wants no more of its bytes
  ArchiveResult open_result = ArchiveResult::Ok;
  CentralEntry entry{};
  std::deque<Block> blocks;  // compressed bytes not yet written
  EntryData data;            // once done: the encoder's outcome and the source's
};

class ParallelAdder {
 public:
  // The workers open every source on `device`.
  ParallelAdder(ArchiveWriter& writer, const Device& device,
                const std::vector<ArchiveAddRequest>& requests)
      : writer_(writer),
        device_(device),
        requests_(requests),
        names_(requests.size()),
        is_job_(requests.size(), false),
        slots_(requests.size()) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (PrepareEntryName(requests[i].entry_name, &names_[i]) == ArchiveResult::Ok &&
          names_[i].method == kMethodDeflated) {
        jobs_.push_back(i);
        is_job_[i] = true;
      }
    }
  }

  // Throws std::bad_alloc only before any thread is started; once they run, a failed allocation
  // on this thread is a failed write, so that they are stopped and joined.
  ArchiveResult Run(unsigned threads, const ArchiveAddReport& report) {
    // Every block taken from the pool comes back to this list, so with room for all of them
    // giving one back never allocates: no failure can strike once the workers run.
    free_blocks_.reserve(kBlockLimit);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned i = 0; i < threads && i < jobs_.size(); ++i) {
      try {
        workers.emplace_back([this] { Work(); });
      } catch (const std::exception&) {
        break;  // fewer threads than asked (none left, or no memory for one): slower, not wrong
      }
    }
    bool failed = false;
    for (std::size_t i = 0; i < requests_.size(); ++i) {
      ArchiveResult result = ArchiveResult::WriteFailed;
      if (!failed) {
        try {
          MoveHead(i);
          // Without a single worker, every entry is added here.
          result = is_job_[i] && !workers.empty()
                       ? WriteEntry(i)
                       : ArchiveAddFile(&writer_, requests_[i].entry_name,
                                        requests_[i].source_path);
        } catch (const std::bad_alloc&) {
          result = ArchiveResult::WriteFailed;
        }
        if (result == ArchiveResult::WriteFailed) {
          failed = true;
          Stop();
        }
      }
      report(i, result);
    }
    Stop();
    for (std::thread& worker : workers) worker.join();
    return failed ? ArchiveResult::WriteFailed : ArchiveResult::Ok;
  }

 private:
  // What a worker's encoder is bound to for one entry.
  struct Job {
    ParallelAdder* adder;
    std::size_t index;
    Slot* slot;
    EntrySource* source;
  };

  static std::uint32_t ReadJob(void* owner, unsigned char* buffer, std::uint32_t capacity) {
    return ReadEntrySource(*static_cast<Job*>(owner)->source, buffer, capacity);
  }

  // The count stays as it was when the bytes are not wanted, which stops the encoder.
  static std::uint32_t TakeJobOutput(void* owner, const unsigned char* bytes,
                                     std::uint32_t* count) {
    if (*count == 0) return 0;
    const Job& job = *static_cast<Job*>(owner);
    if (!job.adder->HandOver(job.index, *job.slot, bytes, *count)) return 0;
    const std::uint32_t taken = *count;
    *count = 0;
    return taken;
  }

  void MoveHead(std::size_t index) {
    std::lock_guard lock(mutex_);
    head_ = index;
    workers_moved_.notify_all();
  }

  void Stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    workers_moved_.notify_all();
  }

  // A worker is short of memory: the writer finds no slot for the entry it waits for and ends
  // the adds as failed writes.
  void Fail() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    workers_moved_.notify_all();
    writer_moved_.notify_all();
  }

  void Work() {
    DeflateEncoder* encoder = nullptr;
    EntrySource source;
    // An exception must not leave a thread: it would end the program.
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kDeflateBufferSize]);
    if (!buffer) {
      Fail();
      return;
    }
    for (;;) {
      std::size_t index = 0;
      Slot* slot = nullptr;
      {
        std::unique_lock lock(mutex_);
        workers_moved_.wait(lock, [&] {
          return stop_ || next_job_ == jobs_.size() || jobs_[next_job_] < head_ + kMostAhead;
        });
        if (stop_ || next_job_ == jobs_.size()) break;
        index = jobs_[next_job_++];
        slots_[index].reset(new (std::nothrow) Slot);
        slot = slots_[index].get();
        if (slot == nullptr) {
          lock.unlock();
          Fail();
          break;
        }
      }
      Compress(index, *slot, encoder, source, buffer.get());
    }
    DestroyDeflateEncoder(encoder);
  }

  void Compress(std::size_t index, Slot& slot, DeflateEncoder*& encoder, EntrySource& source,
                unsigned char* buffer) {
    const ArchiveResult opened = OpenEntrySource(source, device_, requests_[index].source_path);
    CentralEntry entry{};
    if (opened == ArchiveResult::Ok) entry = NewCentralEntry(names_[index], source);
    {
      std::lock_guard lock(mutex_);
      slot.opened = true;
      slot.open_result = opened;
      slot.entry = entry;
      slot.done = opened != ArchiveResult::Ok;
      writer_moved_.notify_all();
    }
    if (opened != ArchiveResult::Ok) return;
    Job job{this, index, &slot, &source};
    const DeflateBinding binding{&job, ReadJob, TakeJobOutput, buffer};
    std::uint16_t flags = entry.flags;
    std::uint32_t compressed = 0;
    const std::uint32_t code = deflate_entry(&encoder, binding, &flags, &compressed);
    CloseEntrySource(source);
    std::lock_guard lock(mutex_);
    slot.data = SourceOutcome(source, code == kDeflateOk, compressed, flags);
    slot.done = true;
    writer_moved_.notify_all();
  }

  // A worker's compressed bytes into blocks of the pool, as the pool can spare them. The encoder
  // hands over its buffer, or a stored block's bytes straight from its window, which may be
  // longer than a block.
  bool HandOver(std::size_t index, Slot& slot, const unsigned char* bytes, std::uint32_t length) {
    while (length > 0) {
      const std::uint32_t piece = std::min<std::uint32_t>(length, kBlockSize);
      if (!HandOverBlock(index, slot, bytes, piece)) return false;
      bytes += piece;
      length -= piece;
    }
    return true;
  }

  bool HandOverBlock(std::size_t index, Slot& slot, const unsigned char* bytes,
                     std::uint32_t length) {
    Block block;
    {
      std::unique_lock lock(mutex_);
      workers_moved_.wait(lock, [&] {
        const std::size_t spare = kBlockLimit - blocks_out_;
        return stop_ || slot.abandoned || spare > (index == head_ ? 0 : kWriterReserve);
      });
      if (stop_ || slot.abandoned) return false;
      if (!free_blocks_.empty()) {
        block = std::move(free_blocks_.back());
        free_blocks_.pop_back();
      }
      ++blocks_out_;
    }
    if (!block.bytes) block.bytes.reset(new (std::nothrow) unsigned char[kBlockSize]);
    if (block.bytes) std::memcpy(block.bytes.get(), bytes, length);
    std::lock_guard lock(mutex_);
    if (!block.bytes) {
      --blocks_out_;
      workers_moved_.notify_all();
      return false;  // memory short: the entry fails as if the archive had refused its bytes
    }
    block.length = length;
    try {
      slot.blocks.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
      --blocks_out_;
      workers_moved_.notify_all();
      return false;
    }
    writer_moved_.notify_all();
    return true;
  }

  // Called with the lock held. Never allocates: the list has room for every block (Run).
  void GiveBack(Block block) {
    free_blocks_.push_back(std::move(block));
    --blocks_out_;
    workers_moved_.notify_all();
  }

  // Writes one deflated entry as its worker produces it: the same steps, in the same order, as
  // ArchiveAddFile takes on its own thread.
  ArchiveResult WriteEntry(std::size_t index) {
    std::unique_lock lock(mutex_);
    writer_moved_.wait(lock, [&] { return stop_ || (slots_[index] && slots_[index]->opened); });
    if (!slots_[index] || !slots_[index]->opened) return ArchiveResult::WriteFailed;
    Slot& slot = *slots_[index];
    ArchiveResult result = slot.open_result;
    if (!ArchiveHasRoom(writer_)) {
      result = ArchiveResult::BadArgument;
    } else if (result == ArchiveResult::Ok) {
      CentralEntry entry = slot.entry;
      lock.unlock();
      result = ArchiveBeginEntry(writer_, entry);
      lock.lock();
      if (result == ArchiveResult::Ok) {
        bool written = true;
        for (;;) {
          writer_moved_.wait(lock, [&] { return !slot.blocks.empty() || slot.done; });
          if (slot.blocks.empty()) break;
          Block block = std::move(slot.blocks.front());
          slot.blocks.pop_front();
          lock.unlock();
          written = written && ArchiveWriteEntryData(writer_, block.bytes.get(), block.length);
          lock.lock();
          GiveBack(std::move(block));
          if (!written) slot.abandoned = true;
        }
        EntryData data = slot.data;
        data.written = data.written && written;
        lock.unlock();
        result = ArchiveEndEntry(writer_, entry, data);
        lock.lock();
      }
    }
    // Whatever ended the entry, its worker must be through with it before its slot goes.
    slot.abandoned = true;
    workers_moved_.notify_all();
    writer_moved_.wait(lock, [&] { return slot.done; });
    while (!slot.blocks.empty()) {
      GiveBack(std::move(slot.blocks.front()));
      slot.blocks.pop_front();
    }
    slots_[index].reset();
    return result;
  }

  ArchiveWriter& writer_;
  const Device& device_;
  const std::vector<ArchiveAddRequest>& requests_;
  std::vector<EntryName> names_;
  std::vector<std::size_t> jobs_;  // the requests the workers compress, in order
  std::vector<bool> is_job_;

  std::mutex mutex_;
  std::condition_variable workers_moved_;  // blocks given back, the head moved on, stop
  std::condition_variable writer_moved_;   // a slot was opened, got a block, or is done
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Block> free_blocks_;
  std::size_t blocks_out_ = 0;  // blocks taken from the pool and not given back
  std::size_t next_job_ = 0;
  std::size_t head_ = 0;  // the request being written
  bool stop_ = false;
};

ArchiveResult AddOneByOne(ArchiveHandle handle, const std::vector<ArchiveAddRequest>& requests,
                          const ArchiveAddReport& report) {
  bool failed = false;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ArchiveResult result = ArchiveResult::WriteFailed;
    if (!failed) {
      result = ArchiveAddFile(handle, requests[i].entry_name, requests[i].source_path);
      failed = result == ArchiveResult::WriteFailed;
    }
    report(i, result);
  }
  return failed ? ArchiveResult::WriteFailed : ArchiveResult::Ok;
}

}  // namespace

ArchiveResult ArchiveAddFiles(ArchiveHandle handle, const std::vector<ArchiveAddRequest>& requests,
                              unsigned threads, const ArchiveAddReport& report) {
  if (handle == nullptr || threads <= 1) {
    return AddOneByOne(handle, requests, report);
  }
  // The workers open their sources on the device current now, held here until they are joined,
  // so a change of the current device meanwhile never reaches them. Short of memory before any
  // thread runs, the entries are added on this thread alone.
  try {
    const std::shared_ptr<const Device> device = CurrentDevice();
    ParallelAdder adder(*handle, *device, requests);
    return adder.Run(threads, report);
  } catch (const std::bad_alloc&) {
    return AddOneByOne(handle, requests, report);
  }
}
