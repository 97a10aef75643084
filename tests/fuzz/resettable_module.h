// For long fuzzing runs (Linux only): one loaded image of a plug-in, put
// back before every input into the state it had when it was loaded, so that
// every input runs registration on fresh static data as a fresh copy would,
// without mapping a new copy (and new coverage counters) per input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/plugin_harness.h"

namespace fuzzing {

class ResettableModuleLoader : public PluginLoader {
 public:
  bool Start(const std::string& plugin, std::string* error) override;
  void End() override;

 private:
  struct Span {
    uint8_t* at;
    std::vector<uint64_t> saved;
    size_t bytes;
  };
  // A method-table field of a registered definition, and what it held as loaded.
  struct TableField {
    const void** at;
    const void* loaded;
  };
  bool Load(const std::string& path, std::string* error);
  void Restore();
  void FindConvertedTables();
  void FreeConvertedTables();

  PluginMainRoutine entry_ = nullptr;
  std::vector<Span> writable_;  // the image's writable data as loaded
  std::vector<TableField> tables_;
};

}  // namespace fuzzing
