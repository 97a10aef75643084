// A crash inside a plug-in or the frame ends the test process before any
// assertion can speak. While a CrashNote is alive, a crash first prints what
// the note names (the case running) and the host calls made since it was
// taken, so the failure says which case, and which lock or reference call,
// went wrong.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>

#include "host/sim_host.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define HPT_CRASH_NOTE_SANITIZER 1
#endif
#endif

class CrashNote {
 public:
  explicit CrashNote(std::string what) : previous_(current_) {
    Install();
    what_ = std::move(what);
    ledgerFrom_ = simhost::TheHost().Ledger().size();
    current_ = this;
  }
  ~CrashNote() { current_ = previous_; }
  CrashNote(const CrashNote&) = delete;
  CrashNote& operator=(const CrashNote&) = delete;

 private:
  static void Print() {
    if (!current_) return;
    std::fprintf(stderr, "\ncrashed during: %s\nhost calls since:\n%s\n", current_->what_.c_str(),
                 simhost::TheHost().LedgerText(current_->ledgerFrom_).c_str());
    std::fflush(stderr);
  }
  static void OnSignal(int signal) {
    Print();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  // The sanitizers report a fault themselves, then call back before the process ends.
  static void Install() {
    static const bool installed = [] {
#if defined(HPT_CRASH_NOTE_SANITIZER)
      __sanitizer_set_death_callback(&Print);
#else
      for (int signal : {SIGSEGV, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, &OnSignal);
#endif
      return true;
    }();
    (void)installed;
  }

  static inline CrashNote* current_ = nullptr;
  CrashNote* previous_;
  std::string what_;
  size_t ledgerFrom_ = 0;
};
