// Access to the host's objects that the entry points read: the int32 fields
// of a Rect or Point, and the instance data of an object of a registered
// class. Both lie at offsets the host fixes (ObjectFieldOffset(), chosen at
// registration, and the offset the host writes into the class definition).
#pragma once

#include <cstdint>

#include "host_abi.h"

// Reads `count` consecutive int32 fields of a host Rect or Point object.
void ReadObjectFields(HostObject obj, int32_t* out, int count);

// The instance data of an object of a registered class: the object's address
// plus the offset the host wrote into the class definition.
uint8_t* InstanceData(HostObject obj, const ClassDefinition& def);
