/*
 * Emulates a TWAIN data source whose pages, feeder, callback support and injected capability and
 * transfer failures are scripted by a SourceConfig. handle() is the single entry for each
 * DG/DAT/MSG triplet. allowedStates gives the states 4–7 in which a triplet is valid, and handle
 * dispatches to capability get and set, enable, event processing, native transfer and
 * pending-transfer bookkeeping, moving m_state as it goes. Capability values live in m_values as
 * doubles. resetAll sets them to their defaults on construction, on open and on MSG_RESETALL, and
 * they are serialised into memAllocate'd containers as little-endian item bytes. Posted messages
 * go either to m_eventQueue, drained one per processEvent, or to m_callbackQueue, drained by
 * takeCallbackMessages.
 */
#include "platform/twaindsm/DataSource.h"

#include "platform/twaindsm/Memory.h"
#include "platform/twaindsm/Names.h"
#include "platform/twaindsm/PageRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace twaindsm {

namespace {

// Bit n stands for state n; for example, inState(4) | inState(5) is 0x30.
constexpr unsigned inState(int n) { return 1u << n; }

// Every failure returns TWRC_FAILURE, and the condition code says which one it is.
Result failure(TW_UINT16 cc) { return Result{ TWRC_FAILURE, cc }; }

// Bytes of a numeric item; 0 for the types our capabilities never hold.
int itemSize(TW_UINT16 itemType)
{
    const int size = twainItemSize(itemType);
    // Only item types up to TWTY_FIX32 count; strings, frames and handles give 0, so they are
    // refused as capability values.
    return itemType <= TWTY_FIX32 ? size : 0;
}

TW_FIX32 toFix32(double value)
{
    // Rounds by adding 0.5 before truncating: 300.25 becomes 19677184, which is Whole 300 and Frac
    // 16384.
    const TW_INT32 v = TW_INT32(value * 65536.0 + 0.5);
    TW_FIX32 fix;
    fix.Whole = TW_INT16(v >> 16);
    fix.Frac = TW_UINT16(v & 0xFFFF);
    return fix;
}

// Frac is always added, so Whole -1 with Frac 32768 reads as -0.5.
double fromFix32(const TW_FIX32& fix) { return fix.Whole + fix.Frac / 65536.0; }

// Little-endian item bytes of a value, as they sit in a container.
void encodeItem(TW_UINT16 itemType, double value, unsigned char* out)
{
    switch (itemType) {
    case TWTY_INT8:
    // Values pass through long, so fractions are cut toward zero and out-of-range values wrap to
    // the field width.
    case TWTY_UINT8: out[0] = (unsigned char)(long(value)); break;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: {
        const TW_UINT16 v = TW_UINT16(long(value));
        std::memcpy(out, &v, 2);
        break;
    }
    case TWTY_FIX32: {
        const TW_FIX32 fix = toFix32(value);
        std::memcpy(out, &fix, 4);
        break;
    }
    // INT32 and UINT32 share this four-byte branch, and any other type also lands here and writes
    // four bytes.
    default: {
        const TW_UINT32 v = TW_UINT32(long(value));
        std::memcpy(out, &v, 4);
        break;
    }
    }
}

double decodeItem(TW_UINT16 itemType, const unsigned char* in)
{
    switch (itemType) {
    case TWTY_INT8: return double(static_cast<signed char>(in[0]));
    case TWTY_UINT8: return in[0];
    case TWTY_INT16: { TW_INT16 v; std::memcpy(&v, in, 2); return v; }
    case TWTY_UINT16:
    case TWTY_BOOL: { TW_UINT16 v; std::memcpy(&v, in, 2); return v; }
    case TWTY_INT32: { TW_INT32 v; std::memcpy(&v, in, 4); return v; }
    case TWTY_UINT32: { TW_UINT32 v; std::memcpy(&v, in, 4); return v; }
    case TWTY_FIX32: { TW_FIX32 v; std::memcpy(&v, in, 4); return fromFix32(v); }
    // Unknown types decode as 0; setCapability screens them out beforehand through itemSize.
    default: return 0;
    }
}

std::string formatValue(double value)
{
    char buffer[32];
    // Up to ten significant digits, so 300 prints as 300 and 0.5 as 0.5; the text only goes into
    // the detail string.
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

void copyText(TW_STR32& field, const std::string& text)
{
    // Zeroing first pads the field with nulls, and at most 33 characters are copied, so the last
    // byte stays null.
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text.c_str(), sizeof field - 1);
}

// Bits of a MSG_QUERYSUPPORT answer, one per capability operation.
const TW_UINT16 kQuerySupportGet = 0x0001, kQuerySupportSet = 0x0002,
                kQuerySupportGetDefault = 0x0004, kQuerySupportGetCurrent = 0x0008,
                kQuerySupportReset = 0x0010;

} // namespace

DataSource::DataSource(const SourceConfig& config, TW_UINT32 id) : m_config(config)
{
    m_identity.Id = id;
    m_identity.Version.MajorNum = 1;
    m_identity.Version.MinorNum = 0;
    m_identity.Version.Language = TWLG_USA;
    m_identity.Version.Country = TWCY_USA;
    copyText(m_identity.Version.Info, "1.0 virtual");
    m_identity.ProtocolMajor = 2;
    m_identity.ProtocolMinor = 5;
    // Advertises the control and image groups, plus TWAIN 2 behaviour through DF_DS2.
    m_identity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
    copyText(m_identity.Manufacturer, "Quorvane");
    copyText(m_identity.ProductFamily, "Virtual");
    copyText(m_identity.ProductName, config.name);
    // Values must exist before any capability get, even on a source that has never been opened.
    resetAll();
}

TW_UINT16 DataSource::takeConditionCode()
{
    // Reading the code clears it, so each failure's condition code is handed out once.
    const TW_UINT16 cc = m_conditionCode;
    m_conditionCode = TWCC_SUCCESS;
    return cc;
}

void DataSource::open()
{
    // Opening enters state 4 with fresh defaults and forgets the recorded sets, the callback and
    // any queued messages of a previous session.
    m_state = 4;
    resetAll();
    m_setReceived.clear();
    m_callback = nullptr;
    m_eventQueue.clear();
    m_callbackQueue.clear();
    m_conditionCode = TWCC_SUCCESS;
}

void DataSource::close()
{
    // Capability values survive close; open resets them anyway.
    m_state = 3;
    m_callback = nullptr;
    m_eventQueue.clear();
    m_callbackQueue.clear();
}

// Returns a bit mask of the states in which the triplet is valid, or 0 when the source does not
// serve it. Example: MSG_SET on DAT_CAPABILITY is valid only in state 4, so the mask is 0x10.
unsigned DataSource::allowedStates(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg)
{
    const unsigned open = inState(4) | inState(5) | inState(6) | inState(7);
    // The native transfer is valid only once a transfer is ready (state 6); image info is also
    // valid while a transfer is under way (state 7).
    if (dg == DG_IMAGE) {
        if (dat == DAT_IMAGENATIVEXFER && msg == MSG_GET)
            return inState(6);
        if (dat == DAT_IMAGEINFO && msg == MSG_GET)
            return inState(6) | inState(7);
        return 0;
    }
    if (dg != DG_CONTROL)
        return 0;
    switch (dat) {
    case DAT_CALLBACK:
        return msg == MSG_REGISTER_CALLBACK ? inState(4) : 0;
    case DAT_CAPABILITY:
        switch (msg) {
        case MSG_GET:
        case MSG_GETCURRENT:
        case MSG_GETDEFAULT:
        case MSG_QUERYSUPPORT: return open;
        case MSG_SET:
        case MSG_RESET:
        case MSG_RESETALL: return inState(4);
        default: return 0;
        }
    case DAT_USERINTERFACE:
        // Enabling is valid only in state 4, and disabling only in state 5.
        return msg == MSG_ENABLEDS ? inState(4) : msg == MSG_DISABLEDS ? inState(5) : 0;
    case DAT_EVENT:
        return msg == MSG_PROCESSEVENT ? inState(5) | inState(6) | inState(7) : 0;
    case DAT_PENDINGXFERS:
        switch (msg) {
        case MSG_ENDXFER: return inState(6) | inState(7);
        case MSG_RESET: return inState(6);
        case MSG_GET: return open;
        default: return 0;
        }
    default:
        return 0;
    }
}

Result DataSource::handle(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                          std::string& detail)
{
    if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER) {
        if (!data)
            return failure(TWCC_BADVALUE);
        // The native transfer writes the new DIB handle through data.
        return transfer(static_cast<TW_HANDLE*>(data));
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGEINFO) {
        if (!data)
            return failure(TWCC_BADVALUE);
        // Image info is computed from the same resolution, page size and DIB setting that transfer
        // passes on for rendering.
        PageRequest request;
        request.dib = m_config.dib;
        request.xDpi = m_values[ICAP_XRESOLUTION];
        request.yDpi = m_values[ICAP_YRESOLUTION];
        request.widthInches = pageWidthInches();
        request.heightInches = pageHeightInches();
        int width = 0, height = 0;
        pageSize(request, width, height);
        const int pixelType = int(m_values[ICAP_PIXELTYPE]);
        TW_IMAGEINFO* info = static_cast<TW_IMAGEINFO*>(data);
        *info = TW_IMAGEINFO{};
        info->XResolution = toFix32(request.xDpi);
        info->YResolution = toFix32(request.yDpi);
        info->ImageWidth = width;
        info->ImageLength = height;
        // Example: TWPT_GRAY gives 1 sample of 8 bits and 8 bits per pixel; TWPT_BW gives 1 sample
        // of 1 bit.
        info->SamplesPerPixel = pixelType == TWPT_RGB ? 3 : 1;
        for (int i = 0; i < info->SamplesPerPixel; ++i)
            info->BitsPerSample[i] = pixelType == TWPT_BW ? 1 : 8;
        info->BitsPerPixel = pixelType == TWPT_RGB ? 24 : pixelType == TWPT_GRAY ? 8 : 1;
        info->PixelType = TW_INT16(pixelType);
        return Result{};
    }

    switch (dat) {
    case DAT_CALLBACK: {
        if (!data)
            return failure(TWCC_BADVALUE);
        const TW_CALLBACK* cb = static_cast<const TW_CALLBACK*>(data);
        detail += cb->CallBackProc ? " proc=set" : " proc=null";
        // Registration fails when the configuration has no callback support, but the detail
        // already records whether a procedure was given.
        if (!m_config.callback)
            return failure(TWCC_BADPROTOCOL);
        // The new pointer replaces any earlier one, and a null procedure is stored as null.
        m_callback = reinterpret_cast<TWAINCALLBACKPROC>(cb->CallBackProc);
        return Result{};
    }
    case DAT_CAPABILITY:
        // Reset-all needs no data pointer, so it is handled before the null check.
        if (msg == MSG_RESETALL) {
            resetAll();
            return Result{};
        }
        if (!data)
            return failure(TWCC_BADVALUE);
        return capability(msg, static_cast<TW_CAPABILITY*>(data), detail);
    case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS) {
            if (!data)
                return failure(TWCC_BADVALUE);
            return enable(static_cast<TW_USERINTERFACE*>(data), detail);
        }
        // Any other user-interface message counts as disable: the source returns to state 4 and
        // drops its remaining pages, any pending ready and the unread events, while the callback
        // queue is kept.
        m_state = 4;
        m_remaining = 0;
        m_readyDue = false;
        m_eventQueue.clear();
        return Result{};
    case DAT_EVENT:
        if (!data)
            return failure(TWCC_BADVALUE);
        return processEvent(static_cast<TW_EVENT*>(data), detail);
    case DAT_PENDINGXFERS: {
        if (!data)
            return failure(TWCC_BADVALUE);
        TW_PENDINGXFERS* pending = static_cast<TW_PENDINGXFERS*>(data);
        if (msg == MSG_ENDXFER)
            return endTransfer(pending, detail);
        if (msg == MSG_RESET)
            return resetTransfers(pending, detail);
        // MSG_GET only reports the count and leaves the state as it is.
        pending->Count = reportedCount();
        pending->EOJ = 0;
        return Result{};
    }
    default:
        return failure(TWCC_BADPROTOCOL);
    }
}

std::vector<TW_UINT16> DataSource::takeCallbackMessages()
{
    std::vector<TW_UINT16> messages;
    // Swapping hands the queue over and leaves it empty, so each message is returned once.
    messages.swap(m_callbackQueue);
    return messages;
}

// ---------------------------------------------------------------------------
// Capabilities
// ---------------------------------------------------------------------------

const DataSource::CapInfo* DataSource::capInfo(TW_UINT16 cap)
{
    // The two flags mark read-only and feeder-only capabilities, in that order. Feeder-only
    // entries exist only when the configuration has a feeder, and read-only entries refuse set and
    // reset.
    static const CapInfo kCaps[] = {
        { CAP_XFERCOUNT, TWTY_INT16, false, false },
        { ICAP_PIXELTYPE, TWTY_UINT16, false, false },
        { ICAP_BITDEPTH, TWTY_UINT16, false, false },
        { ICAP_XRESOLUTION, TWTY_FIX32, false, false },
        { ICAP_YRESOLUTION, TWTY_FIX32, false, false },
        { ICAP_SUPPORTEDSIZES, TWTY_UINT16, false, false },
        { ICAP_XFERMECH, TWTY_UINT16, false, false },
        { ICAP_UNITS, TWTY_UINT16, false, false },
        { ICAP_PHYSICALWIDTH, TWTY_FIX32, true, false },
        { ICAP_PHYSICALHEIGHT, TWTY_FIX32, true, false },
        { CAP_FEEDERENABLED, TWTY_BOOL, false, true },
        { CAP_FEEDERLOADED, TWTY_BOOL, true, true },
        { CAP_AUTOFEED, TWTY_BOOL, false, true },
        { CAP_INDICATORS, TWTY_BOOL, false, false },
        { CAP_UICONTROLLABLE, TWTY_BOOL, true, false },
        { CAP_SUPPORTEDCAPS, TWTY_UINT16, true, false },
    };
    for (const CapInfo& info : kCaps) {
        if (info.cap == cap)
            return &info;
    }
    return nullptr;
}

double DataSource::defaultValue(TW_UINT16 cap) const
{
    switch (cap) {
    // -1 leaves the page count unlimited, so enable uses the full configured count.
    case CAP_XFERCOUNT: return -1;
    case ICAP_PIXELTYPE: return TWPT_RGB;
    case ICAP_BITDEPTH: return 8;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: return 300;
    case ICAP_SUPPORTEDSIZES: return TWSS_A4;
    case CAP_FEEDERENABLED: return FALSE;
    case CAP_AUTOFEED:
    case CAP_INDICATORS:
    case CAP_UICONTROLLABLE: return TRUE;
    // A capability with no fixed default reports its current value as its default.
    default: return currentValue(cap);
    }
}

double DataSource::currentValue(TW_UINT16 cap) const
{
    switch (cap) {
    case ICAP_PHYSICALWIDTH: return pageWidthInches();
    case ICAP_PHYSICALHEIGHT: return pageHeightInches();
    // Taken from the configuration rather than from m_values, so no set can change it.
    case CAP_FEEDERLOADED: return m_config.feederPages > 0 ? TRUE : FALSE;
    case CAP_UICONTROLLABLE: return TRUE;
    default: {
        const auto it = m_values.find(cap);
        // A capability missing from m_values reads as 0.
        return it == m_values.end() ? 0 : it->second;
    }
    }
}

bool DataSource::acceptable(TW_UINT16 cap, double v) const
{
    switch (cap) {
    // Example: 0 and -2 are refused, while -1 means no limit.
    case CAP_XFERCOUNT: return v == -1 || (v >= 1 && v <= 32767);
    case ICAP_PIXELTYPE: return v == TWPT_BW || v == TWPT_GRAY || v == TWPT_RGB;
    case ICAP_BITDEPTH: return v == 1 || v == 8 || v == 16 || v == 24;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: return v >= 10 && v <= 1600;
    case ICAP_SUPPORTEDSIZES: return v == TWSS_NONE || v == TWSS_A4 || v == TWSS_USLETTER;
    case ICAP_XFERMECH: return v == TWSX_NATIVE;
    case ICAP_UNITS: return v == TWUN_INCHES;
    case CAP_FEEDERENABLED:
    case CAP_AUTOFEED:
    case CAP_INDICATORS: return v == FALSE || v == TRUE;
    // Any capability not listed here, the physical sizes among them, never accepts a value.
    default: return false;
    }
}

void DataSource::resetAll()
{
    m_values.clear();
    // Only settable capabilities are stored; currentValue computes the read-only ones.
    for (TW_UINT16 cap : { CAP_XFERCOUNT, ICAP_PIXELTYPE, ICAP_BITDEPTH, ICAP_XRESOLUTION,
                           ICAP_YRESOLUTION, ICAP_SUPPORTEDSIZES, ICAP_XFERMECH, ICAP_UNITS,
                           CAP_FEEDERENABLED, CAP_AUTOFEED, CAP_INDICATORS })
        m_values[cap] = defaultValue(cap);
}

double DataSource::pageWidthInches() const
{
    const auto it = m_values.find(ICAP_SUPPORTEDSIZES);
    // A4 unless US letter is selected: 210 / 25.4 is about 8.27 inches.
    return it != m_values.end() && it->second == TWSS_USLETTER ? 8.5 : 210.0 / 25.4;
}

double DataSource::pageHeightInches() const
{
    const auto it = m_values.find(ICAP_SUPPORTEDSIZES);
    return it != m_values.end() && it->second == TWSS_USLETTER ? 11.0 : 297.0 / 25.4;
}

Result DataSource::capability(TW_UINT16 msg, TW_CAPABILITY* capability, std::string& detail)
{
    detail += " cap=" + capName(capability->Cap);
    const CapInfo* info = capInfo(capability->Cap);
    // Unknown ids, and feeder capabilities on a source without a feeder, fail before any
    // configured CapFault is consulted.
    if (!info || (info->feederOnly && !m_config.feeder))
        return failure(TWCC_CAPUNSUPPORTED);
    const auto faultIt = m_config.capFaults.find(info->cap);
    const CapFault fault = faultIt == m_config.capFaults.end() ? CapFault::None : faultIt->second;
    if (fault == CapFault::Unsupported)
        return failure(TWCC_CAPUNSUPPORTED);

    if (msg == MSG_SET) {
        // The set is recorded before any check, so even a refused set arms
        // GetCurrentFailsAfterSet.
        m_setReceived.insert(info->cap);
        if (fault == CapFault::SetFails)
            return failure(TWCC_BADVALUE);
        if (info->readOnly)
            return failure(TWCC_CAPBADOPERATION);
        return setCapability(*info, capability, detail);
    }

    TW_HANDLE container = nullptr;
    TW_UINT16 conType = TWON_ONEVALUE;
    if (msg == MSG_QUERYSUPPORT) {
        TW_UINT16 flags = kQuerySupportGet | kQuerySupportGetCurrent | kQuerySupportGetDefault;
        if (!info->readOnly)
            flags |= kQuerySupportSet | kQuerySupportReset;
        // The support flags go back as a TWTY_INT32 one-value container: a writable capability
        // answers 0x001F and a read-only one 0x000D.
        const CapInfo query{ info->cap, TWTY_INT32, true, false };
        container = makeContainer(query, flags, CapFault::None, conType);
    } else {
        if (msg == MSG_GETCURRENT
            && (fault == CapFault::GetCurrentFails
                || (fault == CapFault::GetCurrentFailsAfterSet && m_setReceived.count(info->cap))))
            return failure(TWCC_CAPBADOPERATION);
        if (msg == MSG_RESET) {
            if (info->readOnly)
                return failure(TWCC_CAPBADOPERATION);
            // Reset writes the default back, and the container built below then reports it as the
            // current value.
            m_values[info->cap] = defaultValue(info->cap);
        }
        // The supported-caps list ignores any configured CapFault and always comes back as an
        // array.
        if (info->cap == CAP_SUPPORTEDCAPS)
            container = makeSupportedCaps(conType);
        else
            container = makeContainer(*info,
                                      msg == MSG_GETDEFAULT ? defaultValue(info->cap)
                                                            : currentValue(info->cap),
                                      fault, conType);
    }
    // An allocation failure comes back as TWCC_LOWMEMORY, with the capability structure left
    // unchanged.
    if (!container)
        return failure(TWCC_LOWMEMORY);
    capability->ConType = conType;
    capability->hContainer = container;
    return Result{};
}

Result DataSource::setCapability(const CapInfo& info, TW_CAPABILITY* capability,
                                 std::string& detail)
{
    const TW_HANDLE container = capability->hContainer;
    // The handle's allocated size bounds every read below; a null or unknown handle gives 0 and
    // fails right here.
    const TW_UINT32 size = memSize(container);
    if (capability->ConType != TWON_ONEVALUE || size < 2) {
        detail += " value=?";
        return failure(TWCC_BADVALUE);
    }
    memGuardIntact(container);
    const unsigned char* bytes = static_cast<const unsigned char*>(memLock(container));
    TW_UINT16 itemType = 0;
    std::memcpy(&itemType, bytes, 2);
    const int width = itemSize(itemType);
    // Example: a TWTY_FIX32 item needs at least 6 bytes, so a 5-byte handle is refused before
    // anything is decoded.
    if (width == 0 || size < TW_UINT32(2 + width)) {
        memUnlock(container);
        detail += " value=?";
        return failure(TWCC_BADVALUE);
    }
    const double value = decodeItem(itemType, bytes + 2);
    memUnlock(container);
    detail += " value=" + formatValue(value);
    // The item type must match the table exactly: an INT32 value sent for a UINT16 capability is
    // refused even when the number itself is acceptable.
    if (itemType != info.itemType || !acceptable(info.cap, value))
        return failure(TWCC_BADVALUE);
    // The value is stored as a double, so FIX32 values keep their fraction.
    m_values[info.cap] = value;
    return Result{};
}

TW_HANDLE DataSource::makeContainer(const CapInfo& info, double value, CapFault fault,
                                    TW_UINT16& conType)
{
    unsigned char item[4] = {};
    TW_UINT16 itemType = info.itemType;
    int width = itemSize(itemType);
    // NarrowItem serves the value as a one-byte UINT8 whatever the capability's type, so 300 dpi
    // comes out as 44.
    if (fault == CapFault::NarrowItem) {
        itemType = TWTY_UINT8;
        width = 1;
    }
    encodeItem(itemType, value, item);

    const TW_UINT32 one = 1, zero = 0;
    std::vector<unsigned char> bytes(2, 0);
    std::memcpy(bytes.data(), &itemType, 2);
    auto append = [&bytes](const void* data, size_t n) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + n);
    };
    // The Enumeration, Array and Range cases serve a well-formed container of a different kind
    // that still holds the single value.
    switch (fault) {
    case CapFault::Enumeration:
        conType = TWON_ENUMERATION;
        append(&one, 4);  // NumItems
        append(&zero, 4); // CurrentIndex
        append(&zero, 4); // DefaultIndex
        append(item, size_t(width));
        break;
    case CapFault::Array:
        conType = TWON_ARRAY;
        append(&one, 4);
        append(item, size_t(width));
        break;
    case CapFault::Range: {
        conType = TWON_RANGE;
        unsigned char wide[4] = {};
        // Narrow items sit in the first bytes of each four-byte slot, and the rest is zero.
        std::memcpy(wide, item, size_t(width));
        TW_UINT32 step = 1;
        // For FIX32 the step is 1.0 in fixed point (65536); for every other type it is the integer
        // 1.
        if (itemType == TWTY_FIX32)
            encodeItem(TWTY_FIX32, 1.0, reinterpret_cast<unsigned char*>(&step));
        append(wide, 4); // MinValue
        append(wide, 4); // MaxValue
        append(&step, 4);
        append(wide, 4); // DefaultValue
        append(wide, 4); // CurrentValue
        break;
    }
    case CapFault::NarrowItem:
        conType = TWON_ONEVALUE;
        append(item, 1);
        break;
    default:
        conType = TWON_ONEVALUE;
        append(item, 4); // TW_ONEVALUE always holds four item bytes
        break;
    }

    // The handle holds exactly the bytes built above, so memSize reports the container's true
    // length.
    TW_HANDLE handle = memAllocate(TW_UINT32(bytes.size()));
    if (!handle)
        return nullptr;
    std::memcpy(memLock(handle), bytes.data(), bytes.size());
    memUnlock(handle);
    return handle;
}

TW_HANDLE DataSource::makeSupportedCaps(TW_UINT16& conType) const
{
    std::vector<TW_UINT16> caps;
    for (TW_UINT16 cap : { CAP_XFERCOUNT, ICAP_PIXELTYPE, ICAP_BITDEPTH, ICAP_XRESOLUTION,
                           ICAP_YRESOLUTION, ICAP_SUPPORTEDSIZES, ICAP_XFERMECH, ICAP_UNITS,
                           ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT, CAP_FEEDERENABLED,
                           CAP_FEEDERLOADED, CAP_AUTOFEED, CAP_INDICATORS, CAP_UICONTROLLABLE,
                           CAP_SUPPORTEDCAPS }) {
        const CapInfo* info = capInfo(cap);
        const auto fault = m_config.capFaults.find(cap);
        // Lists the same capabilities that capability() answers, skipping the feeder ones when
        // there is no feeder and those configured as Unsupported.
        if ((info->feederOnly && !m_config.feeder)
            || (fault != m_config.capFaults.end() && fault->second == CapFault::Unsupported))
            continue;
        caps.push_back(cap);
    }
    // Array layout is a 2-byte item type, a 4-byte count, then two bytes per id; 16 ids give 38
    // bytes.
    const TW_UINT32 size = TW_UINT32(6 + 2 * caps.size());
    TW_HANDLE handle = memAllocate(size);
    if (!handle)
        return nullptr;
    unsigned char* bytes = static_cast<unsigned char*>(memLock(handle));
    const TW_UINT16 itemType = TWTY_UINT16;
    const TW_UINT32 count = TW_UINT32(caps.size());
    std::memcpy(bytes, &itemType, 2);
    std::memcpy(bytes + 2, &count, 4);
    std::memcpy(bytes + 6, caps.data(), 2 * caps.size());
    memUnlock(handle);
    conType = TWON_ARRAY;
    return handle;
}

// ---------------------------------------------------------------------------
// Scanning and messages
// ---------------------------------------------------------------------------

Result DataSource::enable(TW_USERINTERFACE* ui, std::string& detail)
{
    detail += ui->ShowUI ? " showui=1" : " showui=0";
    m_state = 5;
    m_pagesDone = 0;
    m_eventsSeen = 0;
    m_readyDue = false;
    m_eventQueue.clear();
    // Feeder pages are used only when a feeder exists and is enabled; otherwise the flatbed count
    // applies.
    int pages = m_config.feeder && m_values[CAP_FEEDERENABLED] != FALSE ? m_config.feederPages
                                                                       : m_config.flatbedPages;
    const double limit = m_values[CAP_XFERCOUNT];
    // A positive transfer count caps the pages: a feeder of 10 with CAP_XFERCOUNT 3 scans 3, while
    // -1 leaves 10.
    if (limit > 0)
        pages = std::min(pages, int(limit));
    m_remaining = pages;
    // With nothing to scan, or with closeRequestAfter 0, the source asks to close at once.
    // Otherwise readyAfterEvents 0 makes a transfer ready at once, a positive value delays it by
    // that many events, and a negative value never posts it.
    if (pages == 0 || m_config.closeRequestAfter == 0)
        post(MSG_CLOSEDSREQ);
    else if (m_config.readyAfterEvents == 0)
        post(MSG_XFERREADY);
    else if (m_config.readyAfterEvents > 0)
        m_readyDue = true;
    return Result{};
}

Result DataSource::processEvent(TW_EVENT* event, std::string& detail)
{
    ++m_eventsSeen;
    // Counting starts at enable, so readyAfterEvents 3 posts MSG_XFERREADY during the third event
    // call.
    if (m_readyDue && m_state == 5 && m_eventsSeen >= m_config.readyAfterEvents) {
        m_readyDue = false;
        post(MSG_XFERREADY);
    }
    event->TWMessage = MSG_NULL;
    Result result{ TWRC_NOTDSEVENT, TWCC_SUCCESS };
    // Hands out one queued message per event, and only while messages are not going through the
    // callback.
    if (!callsBack() && !m_eventQueue.empty()) {
        const TW_UINT16 msg = m_eventQueue.front();
        m_eventQueue.pop_front();
        // Delivering MSG_XFERREADY moves the source from state 5 to state 6.
        delivered(msg);
        event->TWMessage = msg;
        result.rc = TWRC_DSEVENT;
    }
    detail += " msg=" + msgName(event->TWMessage);
    return result;
}

Result DataSource::transfer(TW_HANDLE* handle)
{
    *handle = nullptr;
    const int page = m_pagesDone + 1;
    // From page failingTransfersFrom onward every transfer fails with a paper jam, before the
    // scripted results are checked.
    if (m_config.failingTransfersFrom > 0 && page >= m_config.failingTransfersFrom)
        return failure(TWCC_PAPERJAM);
    const auto scripted = m_config.transferResults.find(page);
    if (scripted != m_config.transferResults.end() && scripted->second != TWRC_XFERDONE) {
        // A scripted cancel still enters state 7, so the application has to end the transfer;
        // other scripted codes leave the state as it is.
        if (scripted->second == TWRC_CANCEL)
            m_state = 7;
        return Result{ scripted->second, TWCC_BUMMER };
    }
    PageRequest request;
    request.xDpi = m_values[ICAP_XRESOLUTION];
    request.yDpi = m_values[ICAP_YRESOLUTION];
    request.widthInches = pageWidthInches();
    request.heightInches = pageHeightInches();
    request.pixelType = int(m_values[ICAP_PIXELTYPE]);
    request.pageNumber = page;
    request.dib = m_config.dib;
    request.noise = m_config.noise;
    *handle = renderPageDib(request);
    // The handle stays null on failure, so the caller never receives a partial image.
    if (!*handle)
        return failure(TWCC_LOWMEMORY);
    m_state = 7;
    return Result{ TWRC_XFERDONE, TWCC_SUCCESS };
}

Result DataSource::endTransfer(TW_PENDINGXFERS* pending, std::string& detail)
{
    ++m_pagesDone;
    // Never drops below 0, even when more transfers are ended than there were pages.
    m_remaining = std::max(0, m_remaining - 1);
    pending->Count = reportedCount();
    pending->EOJ = 0;
    // With pages left the source goes back to state 6 for the next transfer; after the last page
    // it returns to state 5.
    m_state = m_remaining > 0 ? 6 : 5;
    detail += " count=" + std::to_string(pending->Count);
    // The close request fires only when the exact page count is reached; for example,
    // closeRequestAfter 2 fires after the second end.
    if (m_config.closeRequestAfter > 0 && m_pagesDone == m_config.closeRequestAfter)
        post(MSG_CLOSEDSREQ);
    return Result{};
}

Result DataSource::resetTransfers(TW_PENDINGXFERS* pending, std::string& detail)
{
    // Drops every remaining page and returns to state 5 without counting any of them as done.
    m_remaining = 0;
    pending->Count = 0;
    pending->EOJ = 0;
    m_state = 5;
    detail += " count=0";
    return Result{};
}

void DataSource::post(TW_UINT16 msg)
{
    // Through a callback the message counts as delivered at once, so MSG_XFERREADY changes the
    // state when it is posted rather than when it is read.
    if (callsBack()) {
        m_callbackQueue.push_back(msg);
        delivered(msg);
    } else {
        m_eventQueue.push_back(msg);
    }
}

void DataSource::delivered(TW_UINT16 msg)
{
    if (msg == MSG_XFERREADY && m_state == 5)
        m_state = 6;
}

TW_UINT16 DataSource::reportedCount() const
{
    // Example: 3 remaining reports 3, with unknownCount set it reports 0xFFFF, and anything above
    // 65534 is clamped to 65534.
    if (m_remaining <= 0)
        return 0;
    if (m_config.unknownCount)
        return 0xFFFF;
    return TW_UINT16(std::min(m_remaining, 0xFFFE));
}

} // namespace twaindsm
