/*
 * Both functions add a byte offset to the object's address unchecked, so obj must not be nil.
 */
#include "object_access.h"

#include <cstring>

#include "registration.h"

void ReadObjectFields(HostObject obj, int32_t* out, int count) {
  // With count 4, out must hold 16 bytes.
  std::memcpy(out, reinterpret_cast<const uint8_t*>(obj) + ObjectFieldOffset(),
              sizeof(int32_t) * static_cast<size_t>(count));
}

uint8_t* InstanceData(HostObject obj, const ClassDefinition& def) {
  return reinterpret_cast<uint8_t*>(obj) + def.dataOffset;
}
