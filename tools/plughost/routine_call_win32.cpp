// Calls on 32-bit Windows without libffi. Every machine type is one 32-bit
// stack word or a double in two, and the cdecl convention pushes the
// arguments right to left with 4-byte alignment (a double included), the
// caller popping them. A callee whose parameter type is one struct of N words
// passed by value therefore sees exactly the words the separate arguments
// would have been; words past the routine's own parameters are never read,
// and the caller pops them. Pointers come back in eax; a void routine leaves
// eax undefined, and its value is dropped.
#include <cstdint>
#include <cstring>

#include "tools/plughost/routine_call.h"

namespace plughost {
namespace {

static_assert(sizeof(void*) == 4 && sizeof(double) == 8, "the stack-word call is for 32-bit x86 only");

// Enough for any registered declaration: the widest takes eight arguments,
// one of them a double (nine words).
constexpr size_t kMaxWords = 16;

struct StackWords {
  uint32_t word[kMaxWords];
};
static_assert(sizeof(StackWords) == 4 * kMaxWords && alignof(StackWords) == 4, "the words must lie as pushed");

using WordsRoutine = void*(__cdecl*)(StackWords);

}  // namespace

bool CallRoutine(const void* routine, const std::vector<MachineValue>& args, MachineType result, void** pointer_result,
                 std::string* error) {
  StackWords words{};
  size_t n = 0;
  for (const MachineValue& a : args) {
    const size_t size = a.type == MachineType::Double ? 8 : 4;
    if (n + size / 4 > kMaxWords) {
      *error = "the call needs more than " + std::to_string(kMaxWords) + " stack words";
      return false;
    }
    switch (a.type) {
      case MachineType::Int32:
        std::memcpy(&words.word[n], &a.i, 4);
        break;
      case MachineType::UInt32:
        std::memcpy(&words.word[n], &a.u, 4);
        break;
      case MachineType::Double:
        std::memcpy(&words.word[n], &a.d, 8);  // low word first, as pushed
        break;
      default:
        std::memcpy(&words.word[n], &a.p, 4);
        break;
    }
    n += size / 4;
  }
  void* raw = reinterpret_cast<WordsRoutine>(const_cast<void*>(routine))(words);
  if (pointer_result) *pointer_result = result == MachineType::Pointer ? raw : nullptr;
  return true;
}

}  // namespace plughost
