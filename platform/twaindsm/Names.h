// Names of TWAIN numbers, for the triplet log and the script file.
#pragma once

#include <string>

#include "platform/twain/TwainTypes.h"

namespace twaindsm {

std::string dgName(TW_UINT32 dg);
std::string datName(TW_UINT16 dat);
std::string msgName(TW_UINT16 msg);
std::string capName(TW_UINT16 cap);

// Capability number of a name such as "ICAP_PIXELTYPE"; false when unknown.
bool capFromName(const std::string& name, TW_UINT16& cap);
// Return or condition code of a name ("TWRC_CANCEL", "TWCC_DENIED"); false when unknown.
bool codeFromName(const std::string& name, TW_UINT16& code);

} // namespace twaindsm
