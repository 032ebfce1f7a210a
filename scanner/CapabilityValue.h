#pragma once

#include <cstring>

#include "platform/twain/TwainTypes.h"

// One value to write into a capability's TW_ONEVALUE container: its TWAIN item
// type and the bytes that go right after the container's ItemType field.
struct CapabilityValue
{
    TW_UINT16 itemType = TWTY_UINT16;
    unsigned char bytes[4] = {0, 0, 0, 0};
    int size = 0;

    static CapabilityValue int16(TW_INT16 v) { return make(TWTY_INT16, &v, sizeof v); }
    static CapabilityValue uint16(TW_UINT16 v) { return make(TWTY_UINT16, &v, sizeof v); }
    static CapabilityValue boolean(bool v)
    {
        const TW_BOOL b = v ? TRUE : FALSE;
        return make(TWTY_BOOL, &b, sizeof b);
    }
    static CapabilityValue fix32(TW_FIX32 v) { return make(TWTY_FIX32, &v, sizeof v); }

private:
    static CapabilityValue make(TW_UINT16 type, const void* data, int n)
    {
        CapabilityValue c;
        c.itemType = type;
        c.size = n;
        std::memcpy(c.bytes, data, static_cast<size_t>(n));
        return c;
    }
};

// Bytes of one item of a TWAIN item type; 0 for a type we do not know.
inline int itemTypeSize(TW_UINT16 itemType)
{
    switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32: return 4;
    case TWTY_FRAME: return 16;
    case TWTY_STR32: return 34;
    case TWTY_STR64: return 66;
    case TWTY_STR128: return 130;
    case TWTY_STR255: return 256;
    case TWTY_HANDLE: return static_cast<int>(sizeof(TW_HANDLE));
    default: return 0;
    }
}

// A resolution as TWAIN's fixed-point number, rounded the way the TWAIN sample
// code does it: narrowed to single precision first, then to 1/65536.
inline TW_FIX32 toFix32(double value)
{
    const float f = static_cast<float>(value);
    const TW_INT32 v = static_cast<TW_INT32>(f * 65536.0 + 0.5);
    TW_FIX32 fix;
    fix.Whole = static_cast<TW_INT16>(v >> 16);
    fix.Frac = static_cast<TW_UINT16>(v & 0xffff);
    return fix;
}
