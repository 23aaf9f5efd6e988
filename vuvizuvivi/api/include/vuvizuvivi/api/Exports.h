#pragma once

// The exports for code linked with vuvizuvivi_api itself (tests); programs
// load the shared library with loadVuvizuvivi instead.

#include "vuvizuvivi/api/Vuvizuvivi.h"

extern "C" {
int32_t VuvizuviviInit();
int32_t VuvizuviviCleanup();
int32_t VuvizuviviGetVersion(uint32_t* version);
int32_t VuvizuviviGetDescriptorCount(int32_t* count, int32_t* recordSize);
int32_t VuvizuviviGetDescriptors(void* buffer, uint32_t length);
int32_t VuvizuviviOpenPipe(uint32_t deviceNumber, vuvizuvivi::VuvizuviviPipe* pipe);
int32_t VuvizuviviClosePipe(vuvizuvivi::VuvizuviviPipe pipe);
int32_t VuvizuviviGetApplicationId(vuvizuvivi::VuvizuviviPipe pipe, uint32_t* id);
int32_t VuvizuviviGetDevCapsSize(vuvizuvivi::VuvizuviviPipe pipe, uint32_t* size);
int32_t VuvizuviviGetDevCaps(vuvizuvivi::VuvizuviviPipe pipe, void* buffer, uint32_t length);
int32_t VuvizuviviMessage(vuvizuvivi::VuvizuviviPipe pipe, const void* request, void* reply, uint32_t replySize,
                          uint32_t* replyBytes);
int32_t VuvizuviviRegisterCallback(vuvizuvivi::VuvizuviviPipe pipe, vuvizuvivi::VuvizuviviCallback callback,
                                   void* context, int32_t type, int32_t key);
}

namespace vuvizuvivi {
// The packed version value of a module's four version numbers.
uint32_t packVersion(const uint16_t v[4]);
}  // namespace vuvizuvivi
