// Time of native transfers from the stand-in manager: a 10-page feeder scan
// at 300 dpi colour (or the pixel type and resolution given as arguments:
// bench_twaindsm [dpi] [0 bw | 1 grey | 2 colour] [pages]).
#include "platform/twain/TwainTypes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// Resolved from the loaded library in main; every request goes through call, so it must be set
// before the first one.
DSMENTRYPROC g_entry = nullptr;
// Zero-initialised and passed as the origin of every request.
TW_IDENTITY g_app{};
TW_IDENTITY g_source{};
// Filled by the MSG_GET request in main; its allocator is used for capability containers and to
// free transferred images.
TW_ENTRYPOINT g_entryPoint{};

TW_UINT16 call(pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    return g_entry(&g_app, dest, dg, dat, msg, data);
}

bool setOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item)
{
    // The container comes from the manager's allocator and is freed after the request whatever its
    // result, so a refused set does not leak.
    TW_CAPABILITY capability{ cap, TWON_ONEVALUE, g_entryPoint.DSM_MemAllocate(sizeof(TW_ONEVALUE)) };
    auto* one = static_cast<TW_ONEVALUE*>(g_entryPoint.DSM_MemLock(capability.hContainer));
    one->ItemType = itemType;
    one->Item = item;
    g_entryPoint.DSM_MemUnlock(capability.hContainer);
    const bool ok = call(&g_source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability) == TWRC_SUCCESS;
    g_entryPoint.DSM_MemFree(capability.hContainer);
    return ok;
}

std::string libraryPath()
{
    char self[4096] = {};
    // readlink does not add a terminator and returns the byte count; if it fails, dir is ".",
    // rfind finds no slash, substr keeps all of it, and the path becomes "./libtwaindsm.so".
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string(".");
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/libtwaindsm.so";
}

} // namespace

int main(int argc, char** argv)
{
    const int dpi = argc > 1 ? std::atoi(argv[1]) : 300;
    const int pixelType = argc > 2 ? std::atoi(argv[2]) : TWPT_RGB;
    const int pages = argc > 3 ? std::atoi(argv[3]) : 10;

    // mkstemp rewrites the XXXXXX in place, hence a writable array rather than a literal.
    char script[] = "/tmp/bench_twaindsm_XXXXXX";
    const int fd = mkstemp(script);
    if (fd < 0)
        return 1;
    // With the default of 10 pages this writes {"sources": [{"feederPages": 10}]}.
    const std::string json = "{\"sources\": [{\"feederPages\": " + std::to_string(pages) + "}]}";
    if (write(fd, json.data(), json.size()) != ssize_t(json.size()))
        return 1;
    close(fd);
    // Set before the library is loaded and the manager opened.
    setenv("QV_TWAIN_SCRIPT", script, 1);

    void* library = dlopen(libraryPath().c_str(), RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    g_entry = reinterpret_cast<DSMENTRYPROC>(dlsym(library, "DSM_Entry"));
    const auto memSize = reinterpret_cast<DSM_MEMSIZE>(dlsym(library, "DSM_MemSize"));
    if (!g_entry || !memSize)
        return 1;
    TW_HANDLE parent = &g_app;
    // The size field is filled before asking for the entry point, as DAT_ENTRYPOINT requires.
    g_entryPoint.Size = sizeof g_entryPoint;
    // Short-circuit order: open the manager, fetch the allocator setOneValue needs, then open the
    // source; any failure stops the rest.
    if (call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS
        || call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &g_entryPoint) != TWRC_SUCCESS
        || call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &g_source) != TWRC_SUCCESS) {
        std::fprintf(stderr, "cannot open the manager\n");
        return 1;
    }
    // The fixed-point value holds the dpi as its whole part with a zero fraction, e.g. 300 gives
    // {300, 0}; memcpy packs its 4 bytes into the one-value item.
    const TW_FIX32 resolution{ TW_INT16(dpi), 0 };
    TW_UINT32 item = 0;
    std::memcpy(&item, &resolution, 4);
    setOneValue(ICAP_XRESOLUTION, TWTY_FIX32, item);
    setOneValue(ICAP_YRESOLUTION, TWTY_FIX32, item);
    setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TW_UINT32(pixelType));
    setOneValue(CAP_FEEDERENABLED, TWTY_BOOL, TRUE);

    TW_USERINTERFACE ui{};
    call(&g_source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    TW_EVENT event{ nullptr, MSG_NULL };
    call(&g_source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);

    using Clock = std::chrono::steady_clock;
    double total = 0;
    int done = 0;
    size_t bytes = 0;
    for (;;) {
        TW_HANDLE dib = nullptr;
        const auto start = Clock::now();
        // Only the native transfer call is timed; freeing and ending the transfer fall outside.
        const TW_UINT16 rc = call(&g_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (rc != TWRC_XFERDONE)
            break;
        ++done;
        // The size is read before the handle is freed.
        bytes += memSize(dib);
        g_entryPoint.DSM_MemFree(dib);
        TW_PENDINGXFERS pending{};
        call(&g_source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        // A pending count of zero means the feeder is empty, ending the loop.
        if (pending.Count == 0)
            break;
    }
    std::printf("%d pages at %d dpi, pixel type %d: %.1f ms per transfer, %.1f pages/s, %.1f MB per page\n",
                done, dpi, pixelType, done ? total / done : 0.0, done ? 1000.0 * done / total : 0.0,
                done ? bytes / 1e6 / done : 0.0);
    unlink(script);
    // The exit status is 0 only if every requested page arrived.
    return done == pages ? 0 : 1;
}
