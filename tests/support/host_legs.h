// The host paths and storage kinds every picture method must work on alike:
// below host 5 the host copies each result, from 5 the result is returned
// directly; pictures are kept in movable memory or as DIB sections. Tests run
// on them as parameters: INSTANTIATE_TEST_SUITE_P(Legs, T, testing::ValuesIn(kLegs), LegName).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/sim_host.h"

struct Leg {
  double version;  // 4.5: results copied by the host; 5.9: returned directly
  simhost::Storage storage;

  // `base` with this leg's version and storage.
  simhost::Settings Apply(simhost::Settings base = {}) const {
    base.version = version;
    base.storage = storage;
    return base;
  }
  bool Section() const { return storage == simhost::Storage::Section; }
};

inline void PrintTo(const Leg& leg, std::ostream* os) {
  *os << "version " << leg.version << (leg.Section() ? ", DIB sections" : ", movable memory");
}
inline std::string LegName(const testing::TestParamInfo<Leg>& info) {
  return std::string(info.param.version < 5 ? "HostBuilt" : "Direct") + (info.param.Section() ? "Section" : "Memory");
}

inline constexpr Leg kLegs[] = {
    {4.5, simhost::Storage::Memory},
    {4.5, simhost::Storage::Section},
    {5.9, simhost::Storage::Memory},
    {5.9, simhost::Storage::Section},
};
// The movable-memory legs, for methods that read and write packed bitmaps
// only and refuse DIB sections on every leg.
inline constexpr Leg kMemoryLegs[] = {kLegs[0], kLegs[2]};
