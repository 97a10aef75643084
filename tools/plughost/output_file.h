// Files plughost writes, whole or not at all: the bytes go to a temporary
// file beside the target, which takes the target's place only once every
// write, the flush and the close have succeeded. A failed write or an
// interrupt leaves no new file, and a file already at the target stays as it
// was.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/plughost/system_calls.h"

namespace plughost {

class ReplacingFile {
 public:
  // Creates the temporary file; a failure is kept for Commit to report.
  explicit ReplacingFile(const std::string& target);
  // Removes the temporary file unless Commit moved it into place.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // False once any write has failed; later writes do nothing.
  bool Write(const void* data, size_t size);
  // Flushes and closes the temporary file and renames it onto the target.
  // False with the reason in `error` when that or any earlier step failed.
  bool Commit(std::string* error);
  // Marks the file failed for a reason of the caller's (an encoder's error);
  // Commit then reports it and moves nothing.
  void Fail(const std::string& reason);

 private:
  // Writes what is gathered; false once anything failed.
  bool Flush();

  static constexpr size_t kBufferBytes = size_t{1} << 16;
  std::string target_;
  std::string temp_;
  NewFile file_;
  std::vector<char> buffer_;
  std::string failure_;
  bool committed_ = false;
  int interrupt_ticket_ = -1;
};

// Writes `size` bytes as the whole file at `path`.
bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error);

// Copies the regular file `from` to `to`, all or nothing.
bool CopyWholeFile(const std::string& from, const std::string& to, std::string* error);

}  // namespace plughost
