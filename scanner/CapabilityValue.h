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
