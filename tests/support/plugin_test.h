// Shared fixture for tests that drive a built deliverable through its export
// with the simulated host: load, find routines by declaration, and check the
// release rules after every call.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/sim_host.h"

class PluginTest : public ::testing::Test {
 protected:
  simhost::Host& host = simhost::TheHost();

  // Resets the host with `settings` and loads a fresh copy of `plugin`.
  void Load(const std::string& plugin, const simhost::Settings& settings = {}) {
    host.Reset(settings);
    std::string error;
    ASSERT_TRUE(host.LoadPlugin(plugin, &error)) << error;
  }

  // Calls a registered routine and verifies the release rules afterwards.
  template <typename Fn, typename... Args>
  HostObject Call(Fn fn, Args... args) {
    EXPECT_NE(fn, nullptr) << "routine not registered";
    if (!fn) return nullptr;
    host.BeginCall();
    HostObject result = fn(args...);
    const std::string problems = host.EndCall(result);
    EXPECT_EQ(problems, "") << problems;
    return result;
  }

  // How `result` was handed back since ledger position `mark`: below host 5
  // as the host's copy (one REALBuildPictureFromDIB), from 5 as newPicture's
  // own picture.
  void ExpectFinishOfHost(double version, HostObject result, size_t mark) {
    const bool copied = version < 5;
    EXPECT_EQ(host.Count(simhost::EventKind::BuildPicture, mark), copied ? 1u : 0u);
    for (size_t i = mark; !copied && i < host.Ledger().size(); ++i) {
      if (host.Ledger()[i].kind == simhost::EventKind::NewPicture) {
        EXPECT_EQ(host.Ledger()[i].other, result) << "the result is not newPicture's picture";
      }
    }
  }

  // The stored pixels of a picture, row by row, without padding (and, at
  // depth 1, with the bits past the last pixel cleared).
  std::vector<uint8_t> Pixels(HostObject picture) {
    const simhost::PictureInfo info = host.Info(picture);
    const size_t row_bits = static_cast<size_t>(info.width) * info.depth;
    const size_t row_bytes = (row_bits + 7) / 8;
    std::vector<uint8_t> bytes;
    for (int32_t r = 0; r < info.height; ++r) {
      const uint8_t* row = host.Row(picture, r);
      bytes.insert(bytes.end(), row, row + row_bytes);
      if (row_bits % 8) bytes.back() &= static_cast<uint8_t>(0xFF00u >> (row_bits % 8));
    }
    return bytes;
  }

  // Fills every pixel byte (not the padding) with a pattern that differs per position.
  void FillPattern(HostObject picture, uint32_t seed = 1) {
    const simhost::PictureInfo info = host.Info(picture);
    const size_t row_bytes = (static_cast<size_t>(info.width) * info.depth + 7) / 8;
    for (int32_t r = 0; r < info.height; ++r) {
      uint8_t* row = host.Row(picture, r);
      for (size_t i = 0; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(seed * 131 + r * 31 + i * 7 + (i >> 3));
    }
  }
};
