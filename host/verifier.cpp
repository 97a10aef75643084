// The ledger and the verifier: every service and platform call is written
// down, and EndCall checks a method's call against the release rules.
#include <algorithm>
#include <cstdio>
#include <set>

#include "host/host_state.h"

namespace simhost::detail {

// The longest 64-bit value needs 19 bytes with its prefix and terminator, so the buffer cannot
// truncate; 255 gives "0xff".
std::string Hex(uintptr_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

std::string Num(long long value) { return std::to_string(value); }

std::string Times(int n) { return Num(n) + (n == 1 ? " time" : " times"); }

std::string Refs(int n) { return Num(n) + (n == 1 ? " reference" : " references"); }

// ---- Ledger ----------------------------------------------------------------------

Event& HostState::Record(EventKind kind, const std::string& service, std::string text) {
  Event e;
  e.kind = kind;
  e.service = service;
  e.text = std::move(text);
  ledger.push_back(std::move(e));
  // The caller can complete the entry through this reference, as Violation does with ok. Use it
  // before the next Record, because push_back may move the ledger's elements.
  return ledger.back();
}

// Kept twice: in violations, from which EndCall takes its problems, and in the ledger, where it
// shows between the calls around it.
void HostState::Violation(const std::string& what) {
  violations.push_back(what);
  Record(EventKind::Violation, "", "VIOLATION: " + what).ok = false;
}

// ---- Verifier ------------------------------------------------------------------------

void HostState::BeginCall() {
  // A fresh snapshot replaces any that was never ended, so calls do not nest.
  call = CallSnapshot{};
  call.active = true;
  call.ledgerFrom = ledger.size();
  call.violationsFrom = violations.size();
  // With nextSerial at 5 this stores 4, and EndCall takes any record whose serial is above 4 as
  // made during the call.
  call.serialFrom = nextSerial - 1;
  for (auto& rec : records) {
    rec->testDelta = 0;
    // Objects already freed get no entry in refs, and EndCall skips their reference check for that
    // reason.
    if (!rec->alive) continue;
    call.refs[rec.get()] = rec->refs;
    if (rec->kind == ObjectKind::Picture) {
      call.descLocks[rec.get()] = rec->picture.descLocks;
      call.memLocks[rec.get()] = std::max(MemoryLocks(*rec), 0);
    }
  }
  newPictureCalls = 0;
  globalLockCalls = 0;
  failableCalls = 0;
}

// Counts from 1 and compares for equality, so a failCallAt of 3 fails the third call alone and 0
// fails none. The failed call is counted too.
bool HostState::FailThisCall() { return ++failableCalls == settings.failCallAt; }

std::string HostState::EndCall(HostObject result, std::initializer_list<HostObject> may_change) {
  std::vector<std::string> problems;
  if (!call.active) problems.push_back("EndCall without BeginCall");
  for (size_t i = call.violationsFrom; i < violations.size(); ++i) problems.push_back(violations[i]);
  ObjectRecord* res = result ? Find(result) : nullptr;
  if (result && !res) problems.push_back("the result " + Label(result) + " is not a host object");
  std::set<ObjectRecord*> allowed;
  for (HostObject o : may_change)
    if (ObjectRecord* r = Find(o)) allowed.insert(r);
  // An object missing from the snapshot counts as 0, so every lock still held on a picture made
  // during the call is a surplus.
  auto before = [](const std::map<ObjectRecord*, int>& m, ObjectRecord* r) {
    const auto it = m.find(r);
    return it == m.end() ? 0 : it->second;
  };

  for (auto& up : records) {
    ObjectRecord* rec = up.get();
    const bool made = rec->serial > call.serialFrom;
    // Locks are checked before the skips below, so the result and the objects in may_change must
    // have theirs paired as well.
    if (rec->kind == ObjectKind::Picture && rec->alive) {
      const int desc = rec->picture.descLocks - before(call.descLocks, rec);
      if (desc > 0) problems.push_back(rec->label + ": description locked " + Times(desc) + " more than unlocked");
      const int mem = MemoryLocks(*rec) - before(call.memLocks, rec);
      if (mem > 0)
        problems.push_back(rec->label + ": memory locked by GlobalLock " + Times(mem) + " more than unlocked");
      if (mem < 0)
        problems.push_back(rec->label + ": memory unlocked by GlobalUnlock " + Times(-mem) + " more than locked");
    }
    // The result is judged after the loop, because its caller is owed a reference that other
    // objects must not gain.
    if (rec == res) continue;
    if (made) {
      if (!rec->madeByTest && rec->alive)
        problems.push_back("temporary " + rec->label + " (from " + rec->origin + ") left alive with " +
                           Refs(rec->refs));
      continue;
    }
    const auto it = call.refs.find(rec);
    if (it == call.refs.end() || allowed.count(rec)) continue;
    // An object with 2 references at BeginCall that the test locked once should now have 3. A
    // freed object counts as 0, so releasing one too many is reported even when it destroyed the
    // object.
    const int expected = it->second + rec->testDelta;
    const int now = rec->alive ? rec->refs : 0;
    if (now != expected)
      problems.push_back(
          rec->label + ": " + Refs(expected) + " expected after the call, " + Num(now) +
          (now > expected ? " (the method left one held)" : " (the method released one it did not own)"));
  }
  if (res) {
    const bool made = res->serial > call.serialFrom;
    if (!res->alive) {
      problems.push_back("the result " + res->label + " is already freed");
    } else {
      // A new result must hold 1 reference. One that existed before with 2 must now hold 3, the
      // extra one being the caller's.
      const int expected = (made ? 1 : before(call.refs, res) + 1) + res->testDelta;
      if (res->refs != expected)
        problems.push_back("the result " + res->label + " has " + Refs(res->refs) +
                           "; the caller should own exactly one " +
                           (made ? "(a new picture has 1)" : "new one (" + Num(expected) + " in all)"));
    }
  }
  // Makes a second EndCall without a new BeginCall report itself.
  call.active = false;
  if (problems.empty()) return "";
  std::string out;
  for (const std::string& p : problems) out += p + "\n";
  std::string calls;
  for (size_t i = call.ledgerFrom; i < ledger.size(); ++i) calls += "  " + ledger[i].text + "\n";
  return out + "calls made during the method:\n" + calls;
}

}  // namespace simhost::detail
