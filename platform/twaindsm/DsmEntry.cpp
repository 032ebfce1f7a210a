// Exported entry points of the stand-in Data Source Manager.
#include "platform/twain/TwainTypes.h"
#include "platform/twaindsm/Manager.h"
#include "platform/twaindsm/Memory.h"

#define TWAINDSM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The function-local static builds the manager on the first exported call, which loads the script;
// every later call shares that one instance.
twaindsm::Manager& manager()
{
    static twaindsm::Manager instance;
    return instance;
}

} // namespace

// Every triplet goes through the single manager, whose entry serves it under the manager's lock
// and returns only the return code.
TWAINDSM_EXPORT TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG,
                                    TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData)
{
    return manager().entry(pOrigin, pDest, DG, DAT, MSG, pData);
}

TWAINDSM_EXPORT TW_UINT32 DSM_MemSize(TW_HANDLE handle)
{
    return twaindsm::memSize(handle);
}

// Counts of live memory handles and memory faults are read straight from the memory module.
TWAINDSM_EXPORT int twaindsm_live_handles()
{
    return twaindsm::memLiveHandles();
}

TWAINDSM_EXPORT int twaindsm_memory_faults()
{
    return twaindsm::memFaults();
}
