#include "tests/fuzz/resettable_module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fuzzing {
namespace {

// The image's writable data holds sanitizer redzones, so it is copied with
// plain word moves the sanitizers do not look at.
__attribute__((no_sanitize("address", "undefined"))) void CopyWords(volatile uint64_t* to,
                                                                    const volatile uint64_t* from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

struct Ranges {
  uintptr_t base = 0;
  std::vector<std::pair<uintptr_t, uintptr_t>> writable;  // [begin, end)
  std::pair<uintptr_t, uintptr_t> relro{0, 0};            // made read-only after relocation
};

int CollectRanges(dl_phdr_info* info, size_t, void* data) {
  auto* r = static_cast<Ranges*>(data);
  if (info->dlpi_addr != r->base) return 0;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W)) r->writable.emplace_back(begin, begin + ph.p_memsz);
    if (ph.p_type == PT_GNU_RELRO) r->relro = {begin & ~(page - 1), (begin + ph.p_memsz) & ~(page - 1)};
  }
  return 1;
}

}  // namespace

bool ResettableModuleLoader::Load(const std::string& path, std::string* error) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    *error = dlerror();
    return false;
  }
  entry_ = reinterpret_cast<PluginMainRoutine>(dlsym(module, kPluginMainName));
  Dl_info where{};
  if (!entry_ || !dladdr(reinterpret_cast<void*>(entry_), &where)) {
    *error = path + " does not export " + kPluginMainName;
    return false;
  }
  Ranges ranges;
  ranges.base = reinterpret_cast<uintptr_t>(where.dli_fbase);
  dl_iterate_phdr(CollectRanges, &ranges);
  for (auto [begin, end] : ranges.writable) {
    if (ranges.relro.second > begin && ranges.relro.first < end) begin = std::max(begin, ranges.relro.second);
    // Data sections are word-aligned; a partial word at either end holds nothing.
    begin = (begin + 7) & ~uintptr_t{7};
    end &= ~uintptr_t{7};
    if (end <= begin) continue;
    Span span{reinterpret_cast<uint8_t*>(begin), std::vector<uint64_t>((end - begin) / 8), end - begin};
    CopyWords(span.saved.data(), reinterpret_cast<uint64_t*>(begin), span.saved.size());
    writable_.push_back(std::move(span));
  }
  if (writable_.empty()) {
    *error = "no writable data found in " + path;
    return false;
  }
  return true;
}

void ResettableModuleLoader::Restore() {
  for (Span& span : writable_) CopyWords(reinterpret_cast<uint64_t*>(span.at), span.saved.data(), span.saved.size());
}

// Hosts below 5.9 get method tables converted into allocated short ones,
// whose address replaces the definition's own table. One registration for
// such a host, with every service, shows which definitions those are.
void ResettableModuleLoader::FindConvertedTables() {
  simhost::Host& host = simhost::TheHost();
  const simhost::Settings wanted = host.Config();
  simhost::Settings probe;
  probe.version = 4.5;
  host.Reset(probe);
  entry_(host.Resolver());
  std::vector<const void**> fields;
  for (const auto& i : host.Interfaces()) fields.push_back(&i.definition->methods);
  for (const auto& c : host.Classes()) fields.push_back(&c.definition->methods);
  for (const void** at : fields) {
    const auto address = reinterpret_cast<uintptr_t>(at);
    for (const Span& span : writable_) {
      const auto begin = reinterpret_cast<uintptr_t>(span.at);
      if (address >= begin && address + sizeof(void*) <= begin + span.bytes) {
        const void* loaded = nullptr;
        std::memcpy(&loaded, &span.saved[(address - begin) / 8], sizeof loaded);
        if (*at != loaded) tables_.push_back({at, loaded});
      }
    }
  }
  FreeConvertedTables();
  host.Reset(wanted);
}

// Frees the converted tables and puts the loaded ones back, so every input
// frees what it allocated.
void ResettableModuleLoader::FreeConvertedTables() {
  for (const TableField& t : tables_) {
    if (*t.at == t.loaded) continue;
    std::free(const_cast<void*>(*t.at));  // ToShortMethodTable's malloc
    *t.at = t.loaded;
  }
}

bool ResettableModuleLoader::Start(const std::string& plugin, std::string* error) {
  if (!entry_) {
    if (!Load(simhost::TheHost().PluginPath(plugin), error)) return false;
    FindConvertedTables();
  }
  Restore();
  entry_(simhost::TheHost().Resolver());
  return true;
}

void ResettableModuleLoader::End() { FreeConvertedTables(); }

}  // namespace fuzzing
