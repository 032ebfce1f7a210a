// A small JSON reader for the manager's script file; the library stays free of
// Qt, so it carries its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace twaindsm {

struct JsonValue {
    enum Type { Null, Bool, Number, String, Array, Object };

    Type type = Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<JsonValue> array;
    std::vector<std::pair<std::string, JsonValue>> object;

    // Member of an object, or null when absent (or not an object).
    const JsonValue* find(const std::string& key) const;
};

// Parses a whole document; on failure returns false and describes the place.
bool parseJson(const std::string& text, JsonValue& out, std::string& error);

} // namespace twaindsm
