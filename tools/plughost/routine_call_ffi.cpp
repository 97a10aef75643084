/*
 * Makes a call whose signature is known only at run time: the arguments' machine types become a
 * libffi call description, and pointers to their values become the argument list. Both arrays are
 * built in one pass, so type and value stay at the same index.
 */
#include <ffi.h>

#include "tools/plughost/routine_call.h"

namespace plughost {
namespace {

ffi_type* FfiTypeOf(MachineType t) {
  switch (t) {
    case MachineType::Int32:
      return &ffi_type_sint32;
    case MachineType::UInt32:
      return &ffi_type_uint32;
    case MachineType::Double:
      return &ffi_type_double;
    case MachineType::Pointer:
      return &ffi_type_pointer;
    case MachineType::Void:
      return &ffi_type_void;
  }
  return &ffi_type_void;
}

}  // namespace

bool CallRoutine(const void* routine, const std::vector<MachineValue>& args, MachineType result, void** pointer_result,
                 std::string* error) {
  std::vector<ffi_type*> types;
  std::vector<void*> slots;
  types.reserve(args.size());
  slots.reserve(args.size());
  // libffi takes the address of each argument, not its value. The slots point into args itself, so
  // nothing is copied and args must stay alive until the call returns.
  for (const MachineValue& a : args) {
    types.push_back(FfiTypeOf(a.type));
    switch (a.type) {
      case MachineType::Int32:
        slots.push_back(const_cast<int32_t*>(&a.i));
        break;
      case MachineType::UInt32:
        slots.push_back(const_cast<uint32_t*>(&a.u));
        break;
      case MachineType::Double:
        slots.push_back(const_cast<double*>(&a.d));
        break;
      default:
        slots.push_back(const_cast<void**>(&a.p));
        break;
    }
  }
  ffi_cif cif;
  // The prepared description keeps the pointer to the types array, which therefore has to outlive
  // ffi_call.
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(types.size()), FfiTypeOf(result), types.data()) !=
      FFI_OK) {
    *error = "libffi cannot prepare the call";
    return false;
  }
  // ffi_arg is wide enough for a pointer result on every target.
  ffi_arg raw = 0;
  ffi_call(&cif, reinterpret_cast<void (*)()>(const_cast<void*>(routine)), &raw, slots.data());
  if (pointer_result) *pointer_result = result == MachineType::Pointer ? reinterpret_cast<void*>(raw) : nullptr;
  return true;
}

}  // namespace plughost
