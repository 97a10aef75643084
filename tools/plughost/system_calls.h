// What plughost asks of the operating system beyond the C library, in one
// place for both systems: POSIX calls natively, Win32 calls in plughost.exe.
// Every reason a call gives is the system's own words (strerror natively,
// FormatMessageA on Windows).
#pragma once

#include <cstdio>
#include <string>

namespace plughost {

// Where the running executable lies, or argv0 when the system does not say.
std::string ExecutablePath(const char* argv0);

// Creates `path`, which must not exist yet, for writing bytes as they are.
// Null, with the system's reason in *reason, when it cannot.
std::FILE* CreateNewFile(const std::string& path, std::string* reason);

// Clears what LastWriteFailure reads, before a write, flush or close.
void ForgetLastFailure();
// The system's reason for the last failed write, flush or close of a file
// from CreateNewFile; `fallback` when the system has none.
std::string LastWriteFailure(const char* fallback);

// Renames `from` onto `to`, replacing a file there. False, with the system's
// reason, when it cannot.
bool MoveOnto(const std::string& from, const std::string& to, std::string* reason);

// On an interrupt (SIGINT, SIGTERM or SIGHUP; in plughost.exe a console's
// Ctrl-C, Ctrl-Break or close) every file registered below is removed and
// the process exits with kExitInterrupted. An interrupt the parent chose to
// ignore stays ignored.
void RemoveRegisteredFilesOnInterrupt();

// Registers a file for removal on an interrupt, before it is created (so
// that an interrupt between creating and registering cannot leave it);
// gives a ticket for UnregisterFile, or -1 when the path cannot be held.
int RegisterFileToRemove(const std::string& path);
// Ends a registration, after the file was renamed or removed.
void UnregisterFile(int ticket);

}  // namespace plughost
