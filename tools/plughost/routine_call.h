// Calls a registered routine the way the host compiles a call from its
// declaration: each parameter type becomes a machine type (Integer and
// Boolean a signed 32-bit value, Color an unsigned 32-bit value, Double a
// double, every object a pointer), and the call is made with the platform's
// default C convention: through libffi natively (routine_call_ffi.cpp), as
// laid-out stack words on 32-bit Windows (routine_call_win32.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

enum class MachineType { Int32, UInt32, Double, Pointer, Void };

// The machine type a declared host type travels as.
MachineType MachineTypeOf(const std::string& host_type);

struct MachineValue {
  MachineType type = MachineType::Pointer;
  int32_t i = 0;
  uint32_t u = 0;
  double d = 0;
  void* p = nullptr;

  static MachineValue Int(int32_t v) {
    MachineValue m;
    m.type = MachineType::Int32;
    m.i = v;
    return m;
  }
  static MachineValue UInt(uint32_t v) {
    MachineValue m;
    m.type = MachineType::UInt32;
    m.u = v;
    return m;
  }
  static MachineValue Real(double v) {
    MachineValue m;
    m.type = MachineType::Double;
    m.d = v;
    return m;
  }
  static MachineValue Ptr(void* v) {
    MachineValue m;
    m.type = MachineType::Pointer;
    m.p = v;
    return m;
  }
};

// Calls `routine` with `args`; `result` is Pointer or Void. Gives the
// pointer result (null for Void). False, with the reason, when the call
// cannot be made (a signature libffi refuses, or more argument words than a
// Win32 call carries).
bool CallRoutine(const void* routine, const std::vector<MachineValue>& args, MachineType result, void** pointer_result,
                 std::string* error);

}  // namespace plughost
