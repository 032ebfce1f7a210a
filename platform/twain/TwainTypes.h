// TWAIN 2.x types and constants used by the scanner layer and by our stand-in
// Data Source Manager. Written from the published TWAIN 2.x numbers; both sides
// of DSM_Entry include this one header, so the layouts always agree.
//
// Structures use the standard's 2-byte packing. Integer widths are fixed
// (TW_INT32 is 32 bits on every platform) and handles/pointers are native, so on
// x86_64 TW_ENTRYPOINT is 44 bytes, as the 64-bit Windows manager expects.
#pragma once

#include <cstdint>

#include "platform/twain/BitmapTypes.h"

#ifndef TRUE
// Defined only when no earlier header provides it, so an existing platform definition wins.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------
typedef char TW_STR32[34];
// Each string type is two bytes longer than the count in its name, except TW_STR255, which holds
// 256; twainItemSize returns these same sizes.
typedef char TW_STR64[66];
typedef char TW_STR128[130];
typedef char TW_STR255[256];

typedef int8_t TW_INT8;
typedef int16_t TW_INT16;
typedef int32_t TW_INT32;
typedef uint8_t TW_UINT8;
typedef uint16_t TW_UINT16;
typedef uint32_t TW_UINT32;
// TW_BOOL is 16 bits wide, so TRUE and FALSE travel as two-byte items.
typedef uint16_t TW_BOOL;
// Unsigned integer as wide as a pointer: 8 bytes on x86_64.
typedef uintptr_t TW_UINTPTR;

// Handles and memory references are native pointers, so their width, and the size of any structure
// holding them, follows the platform.
typedef void* TW_HANDLE;
typedef void* TW_MEMREF;

typedef TW_INT16* pTW_INT16;
typedef TW_UINT16* pTW_UINT16;
typedef TW_INT32* pTW_INT32;
typedef TW_UINT32* pTW_UINT32;

#pragma pack(push, 2)

// Fixed-point number whose value is Whole + Frac / 65536; for example, 300.5 is Whole 300 and Frac
// 32768.
struct TW_FIX32 {
    TW_INT16 Whole;
    TW_UINT16 Frac;
};

struct TW_FRAME {
    TW_FIX32 Left;
    TW_FIX32 Top;
    TW_FIX32 Right;
    TW_FIX32 Bottom;
};

// Four 16-bit fields plus the 34-byte Info give the 42 bytes asserted below.
struct TW_VERSION {
    TW_UINT16 MajorNum;
    TW_UINT16 MinorNum;
    TW_UINT16 Language;
    TW_UINT16 Country;
    TW_STR32 Info;
};

// 4 + 42 + 2 + 2 + 4 + 3 × 34 = 156 bytes, matching the assertion below.
struct TW_IDENTITY {
    TW_UINT32 Id;
    TW_VERSION Version;
    TW_UINT16 ProtocolMajor;
    TW_UINT16 ProtocolMinor;
    TW_UINT32 SupportedGroups;
    TW_STR32 Manufacturer;
    TW_STR32 ProductFamily;
    TW_STR32 ProductName;
};
typedef TW_IDENTITY* pTW_IDENTITY;

// hContainer is a handle to one of the container structures below, and ConType says which kind it
// is.
struct TW_CAPABILITY {
    TW_UINT16 Cap;
    TW_UINT16 ConType;
    TW_HANDLE hContainer;
};
typedef TW_CAPABILITY* pTW_CAPABILITY;

// Containers: the item type comes first; the item(s) follow at offset 2.
struct TW_ONEVALUE {
    TW_UINT16 ItemType;
    // Under 2-byte packing Item starts at offset 2 with no padding, so the whole structure is 6
    // bytes.
    TW_UINT32 Item;
};
typedef TW_ONEVALUE* pTW_ONEVALUE;

struct TW_ONEVALUE_FIX32 {
    TW_UINT16 ItemType;
    TW_FIX32 Item;
};

struct TW_ENUMERATION {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT32 CurrentIndex;
    TW_UINT32 DefaultIndex;
    // ItemList is declared with one byte; NumItems items of the item type's size follow from
    // offset 14 (2 + 4 + 4 + 4).
    TW_UINT8 ItemList[1];
};

struct TW_ARRAY {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    // The items begin at offset 6, right after the item type and the count.
    TW_UINT8 ItemList[1];
};

// Every value field is a four-byte slot whatever ItemType is; DataSource places narrower items in
// the first bytes of each slot and zeroes the rest.
struct TW_RANGE {
    TW_UINT16 ItemType;
    TW_UINT32 MinValue;
    TW_UINT32 MaxValue;
    TW_UINT32 StepSize;
    TW_UINT32 DefaultValue;
    TW_UINT32 CurrentValue;
};

// hParent carries a native window handle, such as the address GetDesktopWindow returns.
struct TW_USERINTERFACE {
    TW_BOOL ShowUI;
    TW_BOOL ModalUI;
    TW_HANDLE hParent;
};
typedef TW_USERINTERFACE* pTW_USERINTERFACE;

struct TW_PENDINGXFERS {
    TW_UINT16 Count;
    // EOJ and Reserved overlay the same four bytes, giving 2 + 4 = 6 bytes in all.
    union {
        TW_UINT32 EOJ;
        TW_UINT32 Reserved;
    };
};
typedef TW_PENDINGXFERS* pTW_PENDINGXFERS;

// pEvent points at the platform's native message (an xcb_generic_event_t here).
struct TW_EVENT {
    TW_MEMREF pEvent;
    TW_UINT16 TWMessage;
};
typedef TW_EVENT* pTW_EVENT;

// CallBackProc is stored as a plain memory reference; DataSource casts it back to
// TWAINCALLBACKPROC when the callback is registered.
struct TW_CALLBACK {
    TW_MEMREF CallBackProc;
    TW_UINT32 RefCon;
    TW_INT16 Message;
};
typedef TW_CALLBACK* pTW_CALLBACK;

struct TW_STATUS {
    TW_UINT16 ConditionCode;
    // Data and Reserved overlay one 16-bit field, so together with ConditionCode the structure is
    // 4 bytes.
    union {
        TW_UINT16 Data;
        TW_UINT16 Reserved;
    };
};
typedef TW_STATUS* pTW_STATUS;

// BitsPerSample has eight slots; DataSource fills only the first SamplesPerPixel of them and
// zeroes the rest.
struct TW_IMAGEINFO {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    TW_INT32 ImageWidth;
    TW_INT32 ImageLength;
    TW_INT16 SamplesPerPixel;
    TW_INT16 BitsPerSample[8];
    TW_INT16 BitsPerPixel;
    TW_BOOL Planar;
    TW_INT16 PixelType;
    TW_UINT16 Compression;
};
typedef TW_IMAGEINFO* pTW_IMAGEINFO;

// Entry point signatures
typedef TW_UINT16 (*DSMENTRYPROC)(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG,
                                  TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
// Callbacks share the entry point's signature.
typedef DSMENTRYPROC TWAINCALLBACKPROC;

// Memory functions the manager hands out through TW_ENTRYPOINT, for handles that travel between
// the application and a source.
typedef TW_HANDLE (*DSM_MEMALLOCATE)(TW_UINT32 size);
typedef void (*DSM_MEMFREE)(TW_HANDLE handle);
typedef TW_MEMREF (*DSM_MEMLOCK)(TW_HANDLE handle);
typedef void (*DSM_MEMUNLOCK)(TW_HANDLE handle);
// Our manager also exports DSM_MemSize (not part of TW_ENTRYPOINT): the byte size
// a handle was allocated with, 0 for a null or unknown handle. It plays the role
// of GlobalSize on Windows, so a caller can bound what it reads from a handle.
typedef TW_UINT32 (*DSM_MEMSIZE)(TW_HANDLE handle);

// With 2-byte packing the first pointer starts at offset 4 with no gap, which is what the 4 + 5 ×
// sizeof(void*) assertion below checks.
struct TW_ENTRYPOINT {
    TW_UINT32 Size;
    DSMENTRYPROC DSM_Entry;
    DSM_MEMALLOCATE DSM_MemAllocate;
    DSM_MEMFREE DSM_MemFree;
    DSM_MEMLOCK DSM_MemLock;
    DSM_MEMUNLOCK DSM_MemUnlock;
};
typedef TW_ENTRYPOINT* pTW_ENTRYPOINT;

#pragma pack(pop)

// These assertions fail the build if the packing or any field width changes.
static_assert(sizeof(TW_FIX32) == 4, "TW_FIX32 layout");
static_assert(sizeof(TW_VERSION) == 42, "TW_VERSION layout");
static_assert(sizeof(TW_IDENTITY) == 156, "TW_IDENTITY layout");
static_assert(sizeof(TW_ONEVALUE) == 6, "TW_ONEVALUE layout");
static_assert(sizeof(TW_PENDINGXFERS) == 6, "TW_PENDINGXFERS layout");
static_assert(sizeof(TW_STATUS) == 4, "TW_STATUS layout");
static_assert(sizeof(TW_ENTRYPOINT) == 4 + 5 * sizeof(void*), "TW_ENTRYPOINT layout");

// ---------------------------------------------------------------------------
// Data groups and the DF_ flags of SupportedGroups
// ---------------------------------------------------------------------------
#define DG_CONTROL 0x0001U
#define DG_IMAGE 0x0002U
#define DG_AUDIO 0x0004U

// The DF_ flags sit in the high bits of SupportedGroups, clear of the DG_ bits, so both can be
// OR-ed into one value, as DataSource does for its identity.
#define DF_DSM2 0x10000000U
#define DF_APP2 0x20000000U
#define DF_DS2 0x40000000U

// ---------------------------------------------------------------------------
// Data argument types
// ---------------------------------------------------------------------------
#define DAT_NULL 0x0000
#define DAT_CAPABILITY 0x0001
#define DAT_EVENT 0x0002
#define DAT_IDENTITY 0x0003
#define DAT_PARENT 0x0004
#define DAT_PENDINGXFERS 0x0005
#define DAT_SETUPMEMXFER 0x0006
#define DAT_SETUPFILEXFER 0x0007
#define DAT_STATUS 0x0008
#define DAT_USERINTERFACE 0x0009
#define DAT_XFERGROUP 0x000a
#define DAT_CUSTOMDSDATA 0x000c
#define DAT_DEVICEEVENT 0x000d
#define DAT_FILESYSTEM 0x000e
#define DAT_PASSTHRU 0x000f
#define DAT_CALLBACK 0x0010
#define DAT_STATUSUTF8 0x0011
#define DAT_CALLBACK2 0x0012
// Image-group data types start at 0x0101, apart from the control types.
#define DAT_IMAGEINFO 0x0101
#define DAT_IMAGELAYOUT 0x0102
#define DAT_IMAGEMEMXFER 0x0103
#define DAT_IMAGENATIVEXFER 0x0104
#define DAT_IMAGEFILEXFER 0x0105
#define DAT_ENTRYPOINT 0x0403

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------
#define MSG_NULL 0x0000
// Capability messages; a MSG_QUERYSUPPORT answer is a bit set saying which of these a capability
// allows.
#define MSG_GET 0x0001
#define MSG_GETCURRENT 0x0002
#define MSG_GETDEFAULT 0x0003
#define MSG_GETFIRST 0x0004
#define MSG_GETNEXT 0x0005
#define MSG_SET 0x0006
#define MSG_RESET 0x0007
#define MSG_QUERYSUPPORT 0x0008

// Messages a source posts to the application, through the event loop or through a callback.
#define MSG_XFERREADY 0x0101
#define MSG_CLOSEDSREQ 0x0102
#define MSG_CLOSEDSOK 0x0103
#define MSG_DEVICEEVENT 0x0104

// Message codes are grouped by their high byte: manager, source open and close, user interface,
// events, then transfers.
#define MSG_OPENDSM 0x0301
#define MSG_CLOSEDSM 0x0302

#define MSG_OPENDS 0x0401
#define MSG_CLOSEDS 0x0402
#define MSG_USERSELECT 0x0403

#define MSG_DISABLEDS 0x0501
#define MSG_ENABLEDS 0x0502
#define MSG_ENABLEDSUIONLY 0x0503

#define MSG_PROCESSEVENT 0x0601

#define MSG_ENDXFER 0x0701
#define MSG_STOPFEEDER 0x0702

#define MSG_REGISTER_CALLBACK 0x0902

#define MSG_RESETALL 0x0a01

// ---------------------------------------------------------------------------
// Return codes and condition codes
// ---------------------------------------------------------------------------
#define TWRC_SUCCESS 0
// Return codes of DSM_Entry; the condition code says what went wrong when TWRC_FAILURE comes back.
#define TWRC_FAILURE 1
#define TWRC_CHECKSTATUS 2
#define TWRC_CANCEL 3
#define TWRC_DSEVENT 4
#define TWRC_NOTDSEVENT 5
#define TWRC_XFERDONE 6
#define TWRC_ENDOFLIST 7
#define TWRC_INFONOTSUPPORTED 8
#define TWRC_DATANOTAVAILABLE 9
#define TWRC_BUSY 10
#define TWRC_SCANNERLOCKED 11

// DataSource reports TWCC_BADVALUE, TWCC_CAPUNSUPPORTED, TWCC_CAPBADOPERATION, TWCC_LOWMEMORY,
// TWCC_BADPROTOCOL, TWCC_PAPERJAM and TWCC_BUMMER from this list.
#define TWCC_SUCCESS 0
#define TWCC_BUMMER 1
#define TWCC_LOWMEMORY 2
#define TWCC_NODS 3
#define TWCC_MAXCONNECTIONS 4
#define TWCC_OPERATIONERROR 5
#define TWCC_BADCAP 6
#define TWCC_BADPROTOCOL 9
#define TWCC_BADVALUE 10
#define TWCC_SEQERROR 11
#define TWCC_BADDEST 12
#define TWCC_CAPUNSUPPORTED 13
#define TWCC_CAPBADOPERATION 14
#define TWCC_CAPSEQERROR 15
#define TWCC_DENIED 16
#define TWCC_FILEEXISTS 17
#define TWCC_FILENOTFOUND 18
#define TWCC_NOTEMPTY 19
#define TWCC_PAPERJAM 20
#define TWCC_PAPERDOUBLEFEED 21
#define TWCC_FILEWRITEERROR 22
#define TWCC_CHECKDEVICEONLINE 23
#define TWCC_NOMEDIA 29

// ---------------------------------------------------------------------------
// Container types and item types
// ---------------------------------------------------------------------------
#define TWON_ARRAY 3
// Container kinds stored in TW_CAPABILITY::ConType.
#define TWON_ENUMERATION 4
#define TWON_ONEVALUE 5
#define TWON_RANGE 6
#define TWON_DONTCARE8 0xff
#define TWON_DONTCARE16 0xffff
#define TWON_DONTCARE32 0xffffffffU

// Item types 0 through 7 are the numeric ones; DataSource relies on this order when it accepts
// only types up to TWTY_FIX32 as capability values.
#define TWTY_INT8 0x0000
#define TWTY_INT16 0x0001
#define TWTY_INT32 0x0002
#define TWTY_UINT8 0x0003
#define TWTY_UINT16 0x0004
#define TWTY_UINT32 0x0005
#define TWTY_BOOL 0x0006
#define TWTY_FIX32 0x0007
#define TWTY_FRAME 0x0008
#define TWTY_STR32 0x0009
#define TWTY_STR64 0x000a
#define TWTY_STR128 0x000b
#define TWTY_STR255 0x000c
// TWTY_HANDLE items are pointer-sized, which is 8 bytes on x86_64.
#define TWTY_HANDLE 0x000f

// Bytes of one item of a TWAIN item type; 0 for a type we do not know.
inline int twainItemSize(TW_UINT16 itemType)
{
    // Example: TWTY_FRAME is four TW_FIX32 values, so 16 bytes; an unlisted code such as 0x000d
    // returns 0, and DataSource refuses a value of that type.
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

// ---------------------------------------------------------------------------
// Capabilities
// ---------------------------------------------------------------------------
#define CAP_XFERCOUNT 0x0001
// Only the ids in DataSource's capInfo table are served; a get or set of any other id, CAP_DUPLEX
// for example, fails with TWCC_CAPUNSUPPORTED.
#define ICAP_COMPRESSION 0x0100
#define ICAP_PIXELTYPE 0x0101
#define ICAP_UNITS 0x0102
#define ICAP_XFERMECH 0x0103
#define CAP_AUTHOR 0x1000
#define CAP_CAPTION 0x1001
#define CAP_FEEDERENABLED 0x1002
#define CAP_FEEDERLOADED 0x1003
#define CAP_TIMEDATE 0x1004
#define CAP_SUPPORTEDCAPS 0x1005
#define CAP_AUTOFEED 0x1007
#define CAP_INDICATORS 0x100b
#define CAP_UICONTROLLABLE 0x100e
#define CAP_DEVICEONLINE 0x100f
#define CAP_DUPLEX 0x1012
#define CAP_DUPLEXENABLED 0x1013
#define ICAP_PHYSICALWIDTH 0x1111
#define ICAP_PHYSICALHEIGHT 0x1112
#define ICAP_XNATIVERESOLUTION 0x1116
#define ICAP_YNATIVERESOLUTION 0x1117
#define ICAP_XRESOLUTION 0x1118
#define ICAP_YRESOLUTION 0x1119
#define ICAP_SUPPORTEDSIZES 0x1122
#define ICAP_BITDEPTH 0x112b

// ---------------------------------------------------------------------------
// Capability values
// ---------------------------------------------------------------------------
#define TWPT_BW 0
// DataSource reports 1 bit per pixel for TWPT_BW, 8 for TWPT_GRAY and 24 for TWPT_RGB, and refuses
// to set TWPT_PALETTE.
#define TWPT_GRAY 1
#define TWPT_RGB 2
#define TWPT_PALETTE 3

// DataSource treats TWSS_USLETTER as 8.5 × 11 inches and every other value, TWSS_NONE included, as
// A4 at 210 × 297 mm.
#define TWSS_NONE 0
#define TWSS_A4 1
#define TWSS_USLETTER 3

// DataSource accepts only TWSX_NATIVE.
#define TWSX_NATIVE 0
#define TWSX_FILE 1
#define TWSX_MEMORY 2

// DataSource accepts only TWUN_INCHES.
#define TWUN_INCHES 0
#define TWUN_CENTIMETERS 1

// Language and country codes that DataSource writes into its identity's version.
#define TWLG_USA 13
#define TWCY_USA 1
