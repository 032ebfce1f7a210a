/* A libtwaindsm.so without the DSM_MemSize export, as a third-party TWAIN
   manager is: DSM_Entry and the leak counters are passed on to our stand-in. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>

static void* standInSymbol(const char* name)
{
    static void* lib;
    if (!lib)
        lib = dlopen(QV_STANDIN_MANAGER, RTLD_NOW | RTLD_LOCAL);
    return lib ? dlsym(lib, name) : NULL;
}

typedef uint16_t (*EntryProc)(void*, void*, uint32_t, uint16_t, uint16_t, void*);
typedef int (*CounterProc)(void);

uint16_t DSM_Entry(void* origin, void* dest, uint32_t dg, uint16_t dat, uint16_t msg, void* data)
{
    EntryProc entry = (EntryProc)standInSymbol("DSM_Entry");
    return entry ? entry(origin, dest, dg, dat, msg, data) : 1; /* TWRC_FAILURE */
}

static int counter(const char* name)
{
    CounterProc f = (CounterProc)standInSymbol(name);
    return f ? f() : -1;
}

int twaindsm_live_handles(void) { return counter("twaindsm_live_handles"); }
int twaindsm_memory_faults(void) { return counter("twaindsm_memory_faults"); }
