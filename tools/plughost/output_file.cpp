#include "tools/plughost/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
  file_ = CreateNewFile(temp_, &reason);
  if (!file_) {
    temp_.clear();
    UnregisterFile(interrupt_ticket_);
    interrupt_ticket_ = -1;
    Fail(reason);
  }
}

ReplacingFile::~ReplacingFile() {
  if (file_) std::fclose(file_);
  if (!committed_ && !temp_.empty()) std::remove(temp_.c_str());
  UnregisterFile(interrupt_ticket_);
}

void ReplacingFile::FailWithSystemReason(const char* step) {
  if (failure_.empty()) failure_ = LastWriteFailure(step);
}

void ReplacingFile::Fail(const std::string& reason) {
  if (failure_.empty()) failure_ = reason;
}

bool ReplacingFile::Write(const void* data, size_t size) {
  if (!failure_.empty() || !file_) return false;
  ForgetLastFailure();
  if (std::fwrite(data, 1, size, file_) != size) FailWithSystemReason("write error");
  return failure_.empty();
}

bool ReplacingFile::Commit(std::string* error) {
  if (file_) {
    ForgetLastFailure();
    if (std::fflush(file_) != 0) FailWithSystemReason("write error");
    ForgetLastFailure();
    if (std::fclose(file_) != 0) FailWithSystemReason("write error");
    file_ = nullptr;
  }
  std::string reason;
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
