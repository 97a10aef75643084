// What plughost asks of the operating system beyond the C library, in one
// place for both systems: POSIX calls natively, Win32 calls in plughost.exe.
// Every reason a call gives is the system's own words (strerror natively,
// FormatMessageA on Windows).
#pragma once

#include <cstdint>
#include <string>

namespace plughost {

// Where the running executable lies, or argv0 when the system does not say.
std::string ExecutablePath(const char* argv0);

// A file made new for writing. Its bytes go to the system as they come (the
// caller buffers), so that every failure has the system's own reason: the C
// runtime's errno for a failed write is often a guess ("Invalid argument" for
// a full disk on Windows).
class NewFile {
 public:
  NewFile() = default;
  // Closes the file if it is still open.
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates `path`, which must not exist yet.
  bool Create(const std::string& path, std::string* reason);
  // Writes all `size` bytes.
  bool Write(const void* data, size_t size, std::string* reason);
  bool Close(std::string* reason);
  bool IsOpen() const { return handle_ != -1; }

 private:
  intptr_t handle_ = -1;  // a descriptor, or a Windows handle
};

// Renames `from` onto `to`, replacing a file there. False, with the system's
// reason, when it cannot.
bool MoveOnto(const std::string& from, const std::string& to, std::string* reason);

// On an interrupt (SIGINT, SIGTERM or SIGHUP; in plughost.exe a console's
// Ctrl-C, Ctrl-Break or close) every file registered below is removed and
// the process exits with kExitInterrupted. An interrupt the parent chose to
// ignore stays ignored. Called once, from the thread that writes the files.
void RemoveRegisteredFilesOnInterrupt();

// Registers a file for removal on an interrupt, before it is created (so
// that an interrupt between creating and registering cannot leave it);
// gives a ticket for UnregisterFile, or -1 when the path cannot be held.
int RegisterFileToRemove(const std::string& path);
// Ends a registration, after the file was renamed or removed.
void UnregisterFile(int ticket);

}  // namespace plughost
