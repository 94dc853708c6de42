/*
 * Replaces files atomically. AtomicFile creates a hidden temporary file beside the target, the
 * caller writes into it, and Commit renames it over the target, so the target is either the old
 * file or the complete new one. Every live temporary path is kept in a mutex-guarded, process-wide
 * set, so RemoveTemporaryFiles can delete them all when the process must stop at once.
 * WriteFileAtomically and CopyFileAtomically wrap the construct, Write and Commit sequence. The
 * read helpers load a whole file or descriptor into a string.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "common/helpers.h"
#include "common/input_file.h"

namespace common {

namespace {

std::string ErrnoText(int err) {
  return std::strerror(err);
}

// The umask can only be read by setting it and putting it back. The static makes this happen once,
// and the constructor calls it before creating a temporary file, so the value is cached before
// Commit needs it.
mode_t CurrentUmask() {
  // umask can only be read by setting it; do so once, before threads exist in practice.
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

// The temporary files of every AtomicFile alive, for a process that must end at once.
std::mutex g_live_mutex;
// A function-local static, so the set exists before any AtomicFile registers; it is used only
// under g_live_mutex.
std::set<std::string>& LiveTemporaryFiles() {
  static std::set<std::string> files;
  return files;
}

void Register(const std::string& path) {
  std::lock_guard lock(g_live_mutex);
  LiveTemporaryFiles().insert(path);
}

void Unregister(const std::string& path) {
  std::lock_guard lock(g_live_mutex);
  LiveTemporaryFiles().erase(path);
}

}  // namespace

// Unlinks every registered path and empties the set; the count includes only paths whose unlink
// succeeded. The objects keep their temporary paths, so a later Commit fails at the rename.
int RemoveTemporaryFiles() {
  std::lock_guard lock(g_live_mutex);
  int removed = 0;
  for (const std::string& path : LiveTemporaryFiles())
    removed += ::unlink(path.c_str()) == 0;
  LiveTemporaryFiles().clear();
  return removed;
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  // Replace the file a symbolic link points to, not the link, so the link survives.
  struct stat link_st;
  // lstat sees the link itself, while realpath resolves the whole chain. If resolving fails,
  // target_ stays the link path and the rename replaces the link.
  if (::lstat(target_.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(target_.c_str(), nullptr),
                                                         &std::free);
    if (resolved) target_ = resolved.get();
  }
  std::string folder = ExtractFilePath(target_);
  std::string name = ExtractFileName(target_);
  if (name.empty()) {
    error_ = "no file name";
    return;
  }
  // For example, the target /a/b.png gives /a/.b.png.XXXXXX. The leading dot hides the file, and
  // using the same folder keeps the later rename within one file system. mkostemp overwrites the
  // Xs in place, so it needs a writable, NUL-terminated buffer.
  std::string pattern = folder + "." + name + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  CurrentUmask();
  // mkostemp creates the file exclusively, and O_CLOEXEC keeps the descriptor out of child
  // processes.
  fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = ErrnoText(errno);
    return;
  }
  temp_path_ = buffer.data();
  Register(temp_path_);
}

AtomicFile::~AtomicFile() {
  Discard();
}

// Loops because write may store fewer bytes than asked; an interrupted call is retried.
bool AtomicFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = ErrnoText(errno);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool AtomicFile::Commit() {
  if (fd_ < 0) {
    if (error_.empty()) error_ = "no temporary file";
    return false;
  }
  // The mode for a brand-new target, for example 0644 under a umask of 022. An existing target
  // replaces it with its own permission bits.
  mode_t mode = 0666 & ~CurrentUmask();
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error_ = "is a folder";
      Discard();
      return false;
    }
    // A file nobody may write is read-only to us too, even when running as root.
    if ((st.st_mode & 0222) == 0) {
      error_ = ErrnoText(EACCES);
      Discard();
      return false;
    }
    if (::access(target_.c_str(), W_OK) != 0) {
      error_ = ErrnoText(errno);
      Discard();
      return false;
    }
    mode = st.st_mode & 07777;
  }
  ::fchmod(fd_, mode);
  // fd_ is cleared before close, so the destructor's Discard never closes the descriptor twice. On
  // failure the temporary file is unlinked here, and Discard later drops it from the registry.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    error_ = ErrnoText(errno);
    ::unlink(temp_path_.c_str());
    return false;
  }
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    error_ = ErrnoText(errno);
    ::unlink(temp_path_.c_str());
    return false;
  }
  // After the rename the temporary path names the target, so it leaves the registry, and
  // committed_ stops Discard from unlinking it.
  Unregister(temp_path_);
  committed_ = true;
  return true;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!committed_ && !temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    Unregister(temp_path_);
    temp_path_.clear();
  }
}

bool WriteFileAtomically(const std::string& target, const void* data, size_t size,
                         std::string* error) {
  AtomicFile file(target);
  // Each step runs only if the previous one succeeded, and the error is whichever step set it.
  const bool ok = file.ok() && file.Write(data, size) && file.Commit();
  if (!ok && error) *error = file.error();
  return ok;
}

bool CopyFileAtomically(const std::string& source, const std::string& target, std::string* error) {
  const InputFile input = OpenInputFile(source);
  if (!input.ok()) {
    if (error) *error = input.reason;
    return false;
  }
  const int in = input.fd.get();
  AtomicFile out(target);
  bool ok = out.ok();
  // The copy goes in 1 MiB chunks until read returns 0. A read error is taken from errno;
  // out.error() is used below only when nothing was set yet, so the read error is kept.
  std::vector<char> buffer(1 << 20);
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = ErrnoText(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    ok = out.Write(buffer.data(), static_cast<size_t>(n));
  }
  if (ok) ok = out.Commit();
  if (!ok && error && error->empty()) *error = out.error();
  return ok;
}

bool ReadToEnd(int fd, std::string& contents, std::string* error) {
  contents.clear();
  struct stat st;
  // Reserves the file's size up front only for regular files; pipes and terminals report no useful
  // size.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    contents.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = ErrnoText(errno);
      return false;
    }
    if (n == 0) return true;
    contents.append(buffer, static_cast<size_t>(n));
  }
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::string* error) {
  contents.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = ErrnoText(errno);
    return false;
  }
  const bool ok = ReadToEnd(fd, contents, error);
  ::close(fd);
  return ok;
}

}  // namespace common
