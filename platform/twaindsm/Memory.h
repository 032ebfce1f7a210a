// The manager's memory handles (DSM_MemAllocate and friends). Every handle is
// remembered, so an unknown or already freed handle is refused instead of
// being dereferenced, and each block ends in a guard that shows writes past
// its end.
#pragma once

#include "platform/twain/TwainTypes.h"

#include <cstddef>

namespace twaindsm {

TW_HANDLE memAllocate(TW_UINT32 size);
void memFree(TW_HANDLE handle);
TW_MEMREF memLock(TW_HANDLE handle);
void memUnlock(TW_HANDLE handle);
// Allocated size of a live handle; 0 for null or unknown handles.
TW_UINT32 memSize(TW_HANDLE handle);
// Checks the guard of a live handle; a damaged guard is counted as a fault.
bool memGuardIntact(TW_HANDLE handle);

int memLiveHandles();
int memFaults();

} // namespace twaindsm
