/*
 * Runs a single background thread that saves thumbnail databases queued by Save, in the order they
 * were queued. Save hands out tickets numbered 1, 2, 3 and so on. Run finishes jobs strictly first
 * in, first out, so once finished_ reaches a ticket, every earlier ticket is done too, and WaitFor
 * relies on that. The destructor sets stopping_ and joins the thread. Run leaves only when the
 * queue is empty, so jobs queued before destruction are still processed.
 */
#include "thumbs/cache_writer.h"

#include <utility>
#include <vector>

#include "common/files.h"

namespace thumbs {

TCacheWriter::TCacheWriter() : thread_([this] { Run(); }) {}

TCacheWriter::~TCacheWriter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

uint64_t TCacheWriter::Save(std::shared_ptr<TThumbDatabase> database, std::string file_name) {
  uint64_t ticket = 0;
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(TJob{std::move(database), std::move(file_name)});
    ticket = ++queued_;
  }
  wake_.notify_one();
  return ticket;
}

void TCacheWriter::WaitFor(uint64_t ticket) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return finished_ >= ticket; });
}

uint64_t TCacheWriter::FilesWritten() const {
  const std::lock_guard lock(mutex_);
  return written_;
}

void TCacheWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left to finish
    TJob job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    bool wrote = false;
    try {
      std::vector<uint8_t> bytes;
      uint64_t stamp = 0;
      bool prepared = false;
      {
        auto database_lock = job.database->Lock();
        prepared =
            job.database->Changed() && job.database->SaveToBytes(job.file_name, bytes, stamp);
      }
      if (prepared && common::WriteFileAtomically(job.file_name, bytes.data(), bytes.size())) {
        job.database->SavedAs(job.file_name, stamp);
        wrote = true;
      }
    } catch (...) {
      // A cache that cannot be written is made again on the next visit.
    }
    // Releases the job's share of the database while the mutex is free. If this is the last owner,
    // the database is destroyed without blocking Save, WaitFor or FilesWritten callers.
    job.database.reset();
    lock.lock();
    if (wrote) ++written_;
    ++finished_;
    done_.notify_all();
  }
}

}  // namespace thumbs
