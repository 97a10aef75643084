#include "tools/plughost/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/plughost/system_calls.h"

namespace plughost {

ReplacingFile::ReplacingFile(const std::string& target) : target_(target) {
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    // Only a regular file is replaced: a device (/dev/full) or a FIFO would
    // be swapped for a file, or, as a link's target, never know the result.
    if (!S_ISREG(st.st_mode)) {
      failure_ = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
      return;
    }
#if !defined(_WIN32)
    // A link stays a link: the file it names is the one replaced.
    if (char* real = realpath(target.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
#endif
  }
  // A name of this process's own beside the target, so that the rename stays
  // on one file system. An interrupt removes it from before it exists until
  // it is renamed or removed.
  static std::atomic<unsigned> serial{0};
  temp_ = target_ + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  interrupt_ticket_ = RegisterFileToRemove(temp_);
  std::string reason;
  if (!file_.Create(temp_, &reason)) {
    temp_.clear();
    UnregisterFile(interrupt_ticket_);
    interrupt_ticket_ = -1;
    Fail(reason);
    return;
  }
  buffer_.reserve(kBufferBytes);
}

ReplacingFile::~ReplacingFile() {
  std::string ignored;
  file_.Close(&ignored);
  if (!committed_ && !temp_.empty()) std::remove(temp_.c_str());
  UnregisterFile(interrupt_ticket_);
}

bool ReplacingFile::Flush() {
  std::string reason;
  if (!buffer_.empty() && !file_.Write(buffer_.data(), buffer_.size(), &reason)) Fail(reason);
  buffer_.clear();
  return failure_.empty();
}

void ReplacingFile::Fail(const std::string& reason) {
  if (failure_.empty()) failure_ = reason;
}

bool ReplacingFile::Write(const void* data, size_t size) {
  if (!failure_.empty() || !file_.IsOpen()) return false;
  // Small pieces (an encoder's chunk headers) are gathered; a large one goes
  // to the file as it is.
  if (buffer_.size() + size > kBufferBytes && !Flush()) return false;
  if (size >= kBufferBytes) {
    std::string reason;
    if (!file_.Write(data, size, &reason)) Fail(reason);
    return failure_.empty();
  }
  const char* bytes = static_cast<const char*>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  return true;
}

bool ReplacingFile::Commit(std::string* error) {
  std::string reason;
  if (file_.IsOpen()) {
    Flush();
    if (!file_.Close(&reason)) Fail(reason);
  }
  if (failure_.empty() && !MoveOnto(temp_, target_, &reason)) Fail(reason);
  if (!failure_.empty()) {
    *error = failure_;
    return false;
  }
  committed_ = true;
  return true;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error) {
  ReplacingFile file(path);
  file.Write(data, size);
  return file.Commit(error);
}

bool CopyWholeFile(const std::string& from, const std::string& to, std::string* error) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) {
    *error = from + ": " + std::strerror(errno);
    return false;
  }
  ReplacingFile out(to);
  char chunk[1 << 16];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0 && out.Write(chunk, got)) {
  }
  if (std::ferror(in)) out.Fail(from + ": read error");
  std::fclose(in);
  return out.Commit(error);
}

}  // namespace plughost
