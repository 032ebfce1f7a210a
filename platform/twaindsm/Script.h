// The test script that configures the stand-in manager and its sources.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/twain/TwainTypes.h"

namespace twaindsm {

// A triplet to refuse: every word must name the triplet's DG, DAT or MSG.
struct Refusal {
    std::vector<std::string> words;
    TW_UINT16 rc = TWRC_FAILURE;
    TW_UINT16 cc = TWCC_BUMMER;
};

enum class CapFault {
    None,
    Unsupported,
    GetCurrentFails,
    GetCurrentFailsAfterSet,
    SetFails,
    Enumeration,
    Range,
    Array,
    NarrowItem,
};

// Deviations of the transferred bitmap; zero/false keeps the normal layout.
struct DibOptions {
    int width = 0;
    int height = 0;
    bool sizeImageZero = false;
    bool topDown = false;
    int headerSize = 0;
    int colorsUsed = -1;
    int bitCount = 0;
    int truncateBy = 0;
};

struct SourceConfig {
    std::string name = "Virtual Scanner";
    bool feeder = true;
    int flatbedPages = 1;
    int feederPages = 3;
    bool unknownCount = false;
    bool callback = true;
    // Accepts the callback but never calls it: messages wait for MSG_PROCESSEVENT.
    bool pollOnly = false;
    int readyAfterEvents = 0;
    int closeRequestAfter = -1;
    std::map<int, TW_UINT16> transferResults;
    int failingTransfersFrom = 0; // 0: never; k: every transfer from page k on fails
    std::map<TW_UINT16, CapFault> capFaults;
    std::vector<Refusal> refuse;
    DibOptions dib;
    // Sensor-like noise on every sample, as a standard deviation in grey
    // levels; 0 gives clean drawings.
    double noise = 0.0;
};

struct Script {
    std::string logPath;
    bool logEvents = true;
    bool dsm2 = true;
    bool endlessSourceList = false;
    std::vector<std::string> nullEntryPoints; // memory functions handed out as null
    std::vector<Refusal> refuse;
    std::vector<SourceConfig> sources{ SourceConfig() };
};

// Reads the script named by QV_TWAIN_SCRIPT (defaults when unset) and the log
// path from QV_TWAIN_LOG. False with a message when the script is unusable.
bool loadScriptFromEnvironment(Script& script, std::string& error);

// Parses script text; relative paths are resolved against baseDir.
bool parseScript(const std::string& text, const std::string& baseDir, Script& script,
                 std::string& error);

bool refusalMatches(const Refusal& refusal, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg);

} // namespace twaindsm
