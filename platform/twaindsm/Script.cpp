/*
 * Turns the JSON text of a test script into a Script. parseScript parses the JSON and walks the
 * top-level keys, handing each section to a Reader whose methods check one value's type and range
 * and write it into the output field. The first problem is kept as "path: message", and every
 * later reader returns false, so parsing stops there. loadScriptFromEnvironment resets the script,
 * takes a log path from QV_TWAIN_LOG, then reads the file named by QV_TWAIN_SCRIPT and resolves
 * relative paths in it against that file's directory. refusalMatches compares a call's triplet
 * with a refusal's words.
 */
#include "platform/twaindsm/Script.h"

#include "platform/twaindsm/Json.h"
#include "platform/twaindsm/Names.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace twaindsm {

namespace {

// Reports the first problem; every reader returns false once one was found.
class Reader {
public:
    // Holds a reference to the caller's error string, so messages land there directly; the Reader
    // must not outlive that string.
    explicit Reader(std::string& error) : m_error(error) {}

    // Only the first message is kept. Returning false lets each reader end with "return fail(...)"
    // and pass the failure straight up.
    bool fail(const std::string& where, const std::string& what)
    {
        if (m_error.empty())
            m_error = where + ": " + what;
        return false;
    }

    bool boolean(const JsonValue& v, const std::string& where, bool& out)
    {
        if (v.type != JsonValue::Bool)
            return fail(where, "expected true or false");
        out = v.boolean;
        return true;
    }

    bool number(const JsonValue& v, const std::string& where, double min, double max, double& out)
    {
        // The negated range test also rejects NaN, which fails both comparisons.
        if (v.type != JsonValue::Number || !(v.number >= min && v.number <= max))
            return fail(where, "expected a number from " + std::to_string(min) + " to " + std::to_string(max));
        out = v.number;
        return true;
    }

    bool integer(const JsonValue& v, const std::string& where, int min, int max, int& out)
    {
        // A fractional number such as 2.5 fails because its floor is 2. The range is checked
        // before the cast, so the int conversion always fits.
        if (v.type != JsonValue::Number || v.number != std::floor(v.number) || v.number < min
            || v.number > max)
            return fail(where, "expected an integer from " + std::to_string(min) + " to "
                                   + std::to_string(max));
        out = int(v.number);
        return true;
    }

    bool text(const JsonValue& v, const std::string& where, std::string& out)
    {
        if (v.type != JsonValue::String)
            return fail(where, "expected a string");
        out = v.string;
        return true;
    }

    // Accepts either a name known to codeFromName or a plain integer from 0 to 0xFFFF.
    bool code(const JsonValue& v, const std::string& where, TW_UINT16& out)
    {
        if (v.type == JsonValue::String) {
            if (!codeFromName(v.string, out))
                return fail(where, "unknown code " + v.string);
            return true;
        }
        int n = 0;
        if (!integer(v, where, 0, 0xFFFF, n))
            return false;
        out = TW_UINT16(n);
        return true;
    }

    // Each item is either a bare triplet string or an object with "triplet", "rc" and "cc" keys.
    // An object without "triplet" leaves the text empty and fails the word-count check below.
    bool refusals(const JsonValue& v, const std::string& where, std::vector<Refusal>& out)
    {
        if (v.type != JsonValue::Array)
            return fail(where, "expected a list");
        for (const JsonValue& item : v.array) {
            Refusal refusal;
            std::string triplet;
            if (item.type == JsonValue::Object) {
                for (const auto& member : item.object) {
                    const std::string key = where + "." + member.first;
                    if (member.first == "triplet") {
                        if (!text(member.second, key, triplet))
                            return false;
                    } else if (member.first == "rc") {
                        if (!code(member.second, key, refusal.rc))
                            return false;
                    } else if (member.first == "cc") {
                        if (!code(member.second, key, refusal.cc))
                            return false;
                    } else {
                        return fail(key, "unknown key");
                    }
                }
            } else if (!text(item, where, triplet)) {
                return false;
            }
            // The triplet splits on whitespace, so "DG_CONTROL DAT_IDENTITY MSG_OPENDS" gives
            // three words. The words are not checked against the name tables here; an unknown word
            // simply never matches.
            std::istringstream words(triplet);
            for (std::string word; words >> word;)
                refusal.words.push_back(word);
            if (refusal.words.empty() || refusal.words.size() > 3)
                return fail(where, "a refusal names one to three of DG, DAT and MSG");
            out.push_back(refusal);
        }
        return true;
    }

    // Only the four memory functions may be named; a name listed twice is kept twice.
    bool entryPointNames(const JsonValue& v, const std::string& where, std::vector<std::string>& out)
    {
        static const char* const kNames[] = { "DSM_MemAllocate", "DSM_MemFree", "DSM_MemLock",
                                              "DSM_MemUnlock" };
        if (v.type != JsonValue::Array)
            return fail(where, "expected a list");
        for (const JsonValue& item : v.array) {
            std::string name;
            if (!text(item, where, name))
                return false;
            if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames))
                return fail(where, "unknown entry point " + name);
            out.push_back(name);
        }
        return true;
    }

    // Keys are capability names and values are fault names, as in "ICAP_PIXELTYPE": "range". Map
    // assignment means a capability named again takes the later fault.
    bool capFaults(const JsonValue& v, const std::string& where,
                   std::map<TW_UINT16, CapFault>& out)
    {
        static const std::pair<const char*, CapFault> kFaults[] = {
            { "unsupported", CapFault::Unsupported },
            { "getCurrentFails", CapFault::GetCurrentFails },
            { "getCurrentFailsAfterSet", CapFault::GetCurrentFailsAfterSet },
            { "setFails", CapFault::SetFails },
            { "enumeration", CapFault::Enumeration },
            { "range", CapFault::Range },
            { "array", CapFault::Array },
            { "narrowItem", CapFault::NarrowItem },
        };
        if (v.type != JsonValue::Object)
            return fail(where, "expected an object");
        for (const auto& member : v.object) {
            const std::string key = where + "." + member.first;
            TW_UINT16 cap = 0;
            if (!capFromName(member.first, cap))
                return fail(key, "unknown capability");
            std::string name;
            if (!text(member.second, key, name))
                return false;
            bool known = false;
            // The fault names are distinct, so at most one entry matches.
            for (const auto& fault : kFaults) {
                if (name == fault.first) {
                    out[cap] = fault.second;
                    known = true;
                }
            }
            if (!known)
                return fail(key, "unknown fault " + name);
        }
        return true;
    }

    // Each item needs a page of at least 1, and rc stays TWRC_FAILURE when omitted. For example,
    // {"page": 3} maps page 3 to TWRC_FAILURE, and a repeated page keeps the later rc.
    bool transferResults(const JsonValue& v, const std::string& where,
                         std::map<int, TW_UINT16>& out)
    {
        if (v.type != JsonValue::Array)
            return fail(where, "expected a list");
        for (const JsonValue& item : v.array) {
            if (item.type != JsonValue::Object)
                return fail(where, "expected {\"page\": k, \"rc\": code}");
            int page = 0;
            TW_UINT16 rc = TWRC_FAILURE;
            bool hasPage = false;
            for (const auto& member : item.object) {
                const std::string key = where + "." + member.first;
                if (member.first == "page") {
                    if (!integer(member.second, key, 1, 1000000, page))
                        return false;
                    hasPage = true;
                } else if (member.first == "rc") {
                    if (!code(member.second, key, rc))
                        return false;
                } else {
                    return fail(key, "unknown key");
                }
            }
            if (!hasPage)
                return fail(where, "\"page\" missing");
            out[page] = rc;
        }
        return true;
    }

    // Keys that are absent leave the defaults already in out. The headerSize minimum of 40 keeps
    // room for the header struct that the renderer copies in.
    bool dib(const JsonValue& v, const std::string& where, DibOptions& out)
    {
        if (v.type != JsonValue::Object)
            return fail(where, "expected an object");
        for (const auto& member : v.object) {
            const std::string& k = member.first;
            const std::string key = where + "." + k;
            const JsonValue& value = member.second;
            bool ok = true;
            if (k == "width")
                ok = integer(value, key, 1, 100000, out.width);
            else if (k == "height")
                ok = integer(value, key, 1, 100000, out.height);
            else if (k == "sizeImageZero")
                ok = boolean(value, key, out.sizeImageZero);
            else if (k == "topDown")
                ok = boolean(value, key, out.topDown);
            else if (k == "headerSize")
                ok = integer(value, key, 40, 1024, out.headerSize);
            else if (k == "colorsUsed")
                ok = integer(value, key, 0, 256, out.colorsUsed);
            else if (k == "bitCount")
                ok = integer(value, key, 1, 32, out.bitCount);
            else if (k == "truncateBy")
                ok = integer(value, key, 0, 1 << 30, out.truncateBy);
            else
                return fail(key, "unknown key");
            if (!ok)
                return false;
        }
        return true;
    }

    // Every key is optional, and unknown keys stop the whole parse.
    bool source(const JsonValue& v, const std::string& where, SourceConfig& out)
    {
        if (v.type != JsonValue::Object)
            return fail(where, "expected an object");
        bool silent = false;
        for (const auto& member : v.object) {
            const std::string& k = member.first;
            const std::string key = where + "." + k;
            const JsonValue& value = member.second;
            bool ok = true;
            if (k == "name") {
                ok = text(value, key, out.name);
                // One byte of TW_STR32 is kept for the terminating zero.
                if (ok && out.name.size() > sizeof(TW_STR32) - 1)
                    return fail(key, "longer than 33 bytes");
            } else if (k == "feeder") {
                ok = boolean(value, key, out.feeder);
            } else if (k == "flatbedPages") {
                ok = integer(value, key, 0, 100000, out.flatbedPages);
            } else if (k == "feederPages") {
                ok = integer(value, key, 0, 100000, out.feederPages);
            } else if (k == "unknownCount") {
                ok = boolean(value, key, out.unknownCount);
            } else if (k == "callback") {
                ok = boolean(value, key, out.callback);
            } else if (k == "pollOnly") {
                ok = boolean(value, key, out.pollOnly);
            } else if (k == "readyAfterEvents") {
                // The value -1 is allowed here and for closeRequestAfter, beside the counts from 0
                // up.
                ok = integer(value, key, -1, 1000000, out.readyAfterEvents);
            } else if (k == "silent") {
                ok = boolean(value, key, silent);
            } else if (k == "closeRequestAfter") {
                ok = integer(value, key, -1, 1000000, out.closeRequestAfter);
            } else if (k == "transferResults") {
                ok = transferResults(value, key, out.transferResults);
            } else if (k == "failingTransfersFrom") {
                ok = integer(value, key, 0, 1000000, out.failingTransfersFrom);
            } else if (k == "capabilities") {
                ok = capFaults(value, key, out.capFaults);
            } else if (k == "refuse") {
                ok = refusals(value, key, out.refuse);
            } else if (k == "dib") {
                ok = dib(value, key, out.dib);
            } else if (k == "noise") {
                ok = number(value, key, 0.0, 64.0, out.noise);
            } else {
                return fail(key, "unknown key");
            }
            if (!ok)
                return false;
        }
        // Applied after the loop, so "silent" sets -1 whatever the key order, even when
        // "readyAfterEvents": 5 is also given.
        if (silent)
            out.readyAfterEvents = -1;
        return true;
    }

private:
    std::string& m_error;
};

// Empty or absolute paths, or a missing base directory, leave the path as it is. Otherwise
// "out.log" with base "/tmp/s" becomes "/tmp/s/out.log". Only '/' counts as absolute or as a
// separator.
std::string resolvePath(const std::string& path, const std::string& baseDir)
{
    if (path.empty() || path[0] == '/' || baseDir.empty())
        return path;
    return baseDir + "/" + path;
}

} // namespace

// Keys the text does not mention keep whatever the script already held. On failure the script may
// be partly filled, and the message from parseJson or the Reader is left in error.
bool parseScript(const std::string& text, const std::string& baseDir, Script& script,
                 std::string& error)
{
    JsonValue root;
    if (!parseJson(text, root, error))
        return false;
    Reader reader(error);
    if (root.type != JsonValue::Object)
        return reader.fail("script", "expected an object");
    for (const auto& member : root.object) {
        const std::string& k = member.first;
        const JsonValue& value = member.second;
        bool ok = true;
        if (k == "log") {
            std::string path;
            ok = reader.text(value, k, path);
            script.logPath = resolvePath(path, baseDir);
        } else if (k == "logEvents") {
            ok = reader.boolean(value, k, script.logEvents);
        } else if (k == "dsm2") {
            ok = reader.boolean(value, k, script.dsm2);
        } else if (k == "endlessSourceList") {
            ok = reader.boolean(value, k, script.endlessSourceList);
        } else if (k == "nullEntryPoints") {
            ok = reader.entryPointNames(value, k, script.nullEntryPoints);
        } else if (k == "refuse") {
            ok = reader.refusals(value, k, script.refuse);
        } else if (k == "sources") {
            // Returns at once rather than through ok, because no reader ran to record a message.
            if (value.type != JsonValue::Array)
                return reader.fail(k, "expected a list");
            // A "sources" key replaces the list instead of adding to it.
            script.sources.clear();
            for (size_t i = 0; i < value.array.size(); ++i) {
                // The element is added before it is read, so the reader fills it in place and its
                // message names the index, as in "sources[2].name".
                script.sources.emplace_back();
                if (!reader.source(value.array[i], "sources[" + std::to_string(i) + "]",
                                   script.sources.back()))
                    return false;
            }
        } else {
            return reader.fail(k, "unknown key");
        }
        if (!ok)
            return false;
    }
    return true;
}

bool loadScriptFromEnvironment(Script& script, std::string& error)
{
    // Resetting first means no value from an earlier load survives.
    script = Script();
    // Set before the file is parsed, so a "log" key in the script overrides this variable.
    if (const char* log = std::getenv("QV_TWAIN_LOG"))
        script.logPath = log;
    const char* path = std::getenv("QV_TWAIN_SCRIPT");
    // An unset or empty variable means no script; the defaults stand and loading succeeds.
    if (!path || !*path)
        return true;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string("cannot read script ") + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // The directory is everything before the last '/', so "/a/b/s.json" gives "/a/b". A bare
    // "s.json" gives an empty base, which leaves relative log paths relative to the working
    // directory.
    std::string baseDir(path);
    const size_t slash = baseDir.rfind('/');
    baseDir = slash == std::string::npos ? std::string() : baseDir.substr(0, slash);
    if (!parseScript(text.str(), baseDir, script, error)) {
        error = std::string(path) + ": " + error;
        return false;
    }
    return true;
}

// Each word must equal one of the call's three names, in any position, so fewer words match more
// calls. A refusal of just "MSG_OPENDS" matches that message under any group and data type.
// Numbers missing from the tables compare by their hex form, such as "DAT_0x1234".
bool refusalMatches(const Refusal& refusal, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg)
{
    const std::string names[] = { dgName(dg), datName(dat), msgName(msg) };
    for (const std::string& word : refusal.words) {
        if (word != names[0] && word != names[1] && word != names[2])
            return false;
    }
    return true;
}

} // namespace twaindsm
