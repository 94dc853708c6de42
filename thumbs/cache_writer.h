// One thread that writes thumbnail caches to disk for a whole program (the dialogs' file grid
// queues a folder's cache when its thumbnails are complete). The content to write is copied
// under the database's lock; the disk is written without it, so thumbnail threads filling the
// same cache never wait on the disk. A queued write is always finished, also when the writer
// stops, and each file is replaced only by its complete new version.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "thumbs/thumb_database.h"

namespace thumbs {

class TCacheWriter {
 public:
  TCacheWriter();
  // Finishes every queued write, then joins the thread.
  ~TCacheWriter();
  TCacheWriter(const TCacheWriter&) = delete;
  TCacheWriter& operator=(const TCacheWriter&) = delete;

  // Queues `database` to be saved as `file_name` when it holds changes by the time its turn
  // comes. Returns a ticket for WaitFor.
  uint64_t Save(std::shared_ptr<TThumbDatabase> database, std::string file_name);

  // Waits until the write with `ticket` (and every one queued before it) is done.
  void WaitFor(uint64_t ticket);

  // Writes done so far that wrote a file.
  uint64_t FilesWritten() const;

 private:
  struct TJob {
    std::shared_ptr<TThumbDatabase> database;
    std::string file_name;
  };
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<TJob> jobs_;
  uint64_t queued_ = 0;    // tickets handed out
  uint64_t finished_ = 0;  // tickets done
  uint64_t written_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace thumbs
