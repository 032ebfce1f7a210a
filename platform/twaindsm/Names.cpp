/*
 * Turns TWAIN constants into their spelled names using fixed tables searched from the start. For
 * capabilities and for return or condition codes, it also turns names back into numbers. Each
 * table entry pairs a constant's value with the text of its own identifier, so a name in the
 * triplet log or the script is exactly the constant's spelling. Numbers missing from a table still
 * get a name: the table's prefix followed by the value in hex.
 */
#include "platform/twaindsm/Names.h"

#include <cstdio>

namespace twaindsm {

namespace {

struct Name {
    unsigned value;
    const char* name;
};

// The #x stringizes the argument, so N(DAT_EVENT) becomes the value DAT_EVENT paired with the text
// "DAT_EVENT".
#define N(x) { x, #x }

const Name kGroups[] = { N(DG_CONTROL), N(DG_IMAGE), N(DG_AUDIO) };

const Name kDats[] = {
    N(DAT_NULL), N(DAT_CAPABILITY), N(DAT_EVENT), N(DAT_IDENTITY), N(DAT_PARENT),
    N(DAT_PENDINGXFERS), N(DAT_SETUPMEMXFER), N(DAT_SETUPFILEXFER), N(DAT_STATUS),
    N(DAT_USERINTERFACE), N(DAT_XFERGROUP), N(DAT_CUSTOMDSDATA), N(DAT_DEVICEEVENT),
    N(DAT_FILESYSTEM), N(DAT_PASSTHRU), N(DAT_CALLBACK), N(DAT_STATUSUTF8), N(DAT_CALLBACK2),
    N(DAT_IMAGEINFO), N(DAT_IMAGELAYOUT), N(DAT_IMAGEMEMXFER), N(DAT_IMAGENATIVEXFER),
    N(DAT_IMAGEFILEXFER), N(DAT_ENTRYPOINT),
};

const Name kMsgs[] = {
    N(MSG_NULL), N(MSG_GET), N(MSG_GETCURRENT), N(MSG_GETDEFAULT), N(MSG_GETFIRST),
    N(MSG_GETNEXT), N(MSG_SET), N(MSG_RESET), N(MSG_QUERYSUPPORT), N(MSG_XFERREADY),
    N(MSG_CLOSEDSREQ), N(MSG_CLOSEDSOK), N(MSG_DEVICEEVENT), N(MSG_OPENDSM), N(MSG_CLOSEDSM),
    N(MSG_OPENDS), N(MSG_CLOSEDS), N(MSG_USERSELECT), N(MSG_DISABLEDS), N(MSG_ENABLEDS),
    N(MSG_ENABLEDSUIONLY), N(MSG_PROCESSEVENT), N(MSG_ENDXFER), N(MSG_STOPFEEDER),
    N(MSG_REGISTER_CALLBACK), N(MSG_RESETALL),
};

const Name kCaps[] = {
    N(CAP_XFERCOUNT), N(ICAP_COMPRESSION), N(ICAP_PIXELTYPE), N(ICAP_UNITS), N(ICAP_XFERMECH),
    N(CAP_AUTHOR), N(CAP_CAPTION), N(CAP_FEEDERENABLED), N(CAP_FEEDERLOADED), N(CAP_TIMEDATE),
    N(CAP_SUPPORTEDCAPS), N(CAP_AUTOFEED), N(CAP_INDICATORS), N(CAP_UICONTROLLABLE),
    N(CAP_DEVICEONLINE), N(CAP_DUPLEX), N(CAP_DUPLEXENABLED), N(ICAP_PHYSICALWIDTH),
    N(ICAP_PHYSICALHEIGHT), N(ICAP_XNATIVERESOLUTION), N(ICAP_YNATIVERESOLUTION),
    N(ICAP_XRESOLUTION), N(ICAP_YRESOLUTION), N(ICAP_SUPPORTEDSIZES), N(ICAP_BITDEPTH),
};

// Return codes and condition codes share one table because the script's rc and cc fields both read
// names from it. Only the name-to-number direction searches it, so two names with one value would
// not clash.
const Name kCodes[] = {
    N(TWRC_SUCCESS), N(TWRC_FAILURE), N(TWRC_CHECKSTATUS), N(TWRC_CANCEL), N(TWRC_DSEVENT),
    N(TWRC_NOTDSEVENT), N(TWRC_XFERDONE), N(TWRC_ENDOFLIST), N(TWRC_INFONOTSUPPORTED),
    N(TWRC_DATANOTAVAILABLE), N(TWRC_BUSY), N(TWRC_SCANNERLOCKED),
    N(TWCC_SUCCESS), N(TWCC_BUMMER), N(TWCC_LOWMEMORY), N(TWCC_NODS), N(TWCC_MAXCONNECTIONS),
    N(TWCC_OPERATIONERROR), N(TWCC_BADCAP), N(TWCC_BADPROTOCOL), N(TWCC_BADVALUE),
    N(TWCC_SEQERROR), N(TWCC_BADDEST), N(TWCC_CAPUNSUPPORTED), N(TWCC_CAPBADOPERATION),
    N(TWCC_CAPSEQERROR), N(TWCC_DENIED), N(TWCC_FILEEXISTS), N(TWCC_FILENOTFOUND),
    N(TWCC_NOTEMPTY), N(TWCC_PAPERJAM), N(TWCC_PAPERDOUBLEFEED), N(TWCC_FILEWRITEERROR),
    N(TWCC_CHECKDEVICEONLINE), N(TWCC_NOMEDIA),
};

#undef N

template <size_t n>
std::string nameOf(const Name (&table)[n], unsigned value, const char* prefix)
{
    // The first entry holding the value supplies the name.
    for (const Name& entry : table) {
        if (entry.value == value)
            return entry.name;
    }
    // Thirty-two bytes hold the longest prefix, the "_0x" and the eight hex digits a 32-bit value
    // can need. The %04x pads short values, so a value of 0x1a that is not in the table prints as
    // MSG_0x001a.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s_0x%04x", prefix, value);
    return buffer;
}

template <size_t n>
bool valueOf(const Name (&table)[n], const std::string& name, TW_UINT16& value)
{
    for (const Name& entry : table) {
        // Matching is exact and case-sensitive, so "icap_pixeltype" is not found.
        if (name == entry.name) {
            // Values are narrowed to TW_UINT16, the width the capability and code outputs use.
            value = TW_UINT16(entry.value);
            return true;
        }
    }
    return false;
}

} // namespace

std::string dgName(TW_UINT32 dg) { return nameOf(kGroups, dg, "DG"); }
std::string datName(TW_UINT16 dat) { return nameOf(kDats, dat, "DAT"); }
std::string msgName(TW_UINT16 msg) { return nameOf(kMsgs, msg, "MSG"); }
std::string capName(TW_UINT16 cap) { return nameOf(kCaps, cap, "CAP"); }

bool capFromName(const std::string& name, TW_UINT16& cap) { return valueOf(kCaps, name, cap); }
bool codeFromName(const std::string& name, TW_UINT16& code) { return valueOf(kCodes, name, code); }

} // namespace twaindsm
