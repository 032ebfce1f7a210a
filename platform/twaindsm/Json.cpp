/*
 * Parses a JSON text into a JsonValue tree by recursive descent. parseJson resets the output and
 * hands the text to a Parser, which walks it with one position, m_pos. parseValue looks at the
 * next character and dispatches to the object, array, string, literal or number reader. The object
 * and array readers call parseValue again with the depth raised by one, capped at kMaxDepth. Only
 * the first failure message is kept, and parseDocument adds the offset where parsing stopped. The
 * whole text must be consumed, so anything but whitespace after the value fails.
 */
#include "platform/twaindsm/Json.h"

#include <cstdlib>

namespace twaindsm {

// Scans the members in the order they were read, so with duplicate keys the first occurrence wins;
// parseObject keeps every member it reads.
const JsonValue* JsonValue::find(const std::string& key) const
{
    if (type != Object)
        return nullptr;
    for (const auto& member : object) {
        if (member.first == key)
            return &member.second;
    }
    return nullptr;
}

namespace {

// Nesting deeper than this is refused instead of exhausting the stack.
constexpr int kMaxDepth = 64;

class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    bool parseDocument(JsonValue& out, std::string& error)
    {
        skipSpace();
        // The comma expression skips trailing whitespace only after a successful value, then
        // demands the end of text; for "1 x" the number 1 is read and parsing stops at offset 2,
        // with "unexpected trailing characters".
        if (!parseValue(out, 0) || (skipSpace(), m_pos != m_text.size())) {
            if (m_error.empty())
                m_error = "unexpected trailing characters";
            error = m_error + " at offset " + std::to_string(m_pos);
            return false;
        }
        return true;
    }

private:
    // Keeps only the first message, so the error reported is the one closest to where the text
    // went wrong.
    bool fail(const char* message)
    {
        if (m_error.empty())
            m_error = message;
        return false;
    }

    void skipSpace()
    {
        while (m_pos < m_text.size()
               && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n'
                   || m_text[m_pos] == '\r'))
            ++m_pos;
    }

    // compare stops at the end of the text, so a truncated word such as "tru" mismatches instead
    // of reading past the end.
    bool literal(const char* word)
    {
        const std::string w(word);
        if (m_text.compare(m_pos, w.size(), w) != 0)
            return fail("invalid literal");
        m_pos += w.size();
        return true;
    }

    bool parseValue(JsonValue& out, int depth)
    {
        // The top-level value has depth 0 and each enclosing container adds one, so a value inside
        // 65 nested containers fails.
        if (depth > kMaxDepth)
            return fail("nesting too deep");
        if (m_pos >= m_text.size())
            return fail("unexpected end");
        const char c = m_text[m_pos];
        switch (c) {
        case '{': return parseObject(out, depth);
        case '[': return parseArray(out, depth);
        case '"': out.type = JsonValue::String; return parseString(out.string);
        case 't': out.type = JsonValue::Bool; out.boolean = true; return literal("true");
        case 'f': out.type = JsonValue::Bool; out.boolean = false; return literal("false");
        case 'n': out.type = JsonValue::Null; return literal("null");
        // Anything else is tried as a number; a stray character such as ']' or '}' ends up as
        // "invalid value" there.
        default: return parseNumber(out);
        }
    }

    bool parseNumber(JsonValue& out)
    {
        const size_t start = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '-')
            ++m_pos;
        const size_t digits = m_pos;
        // Gathers a loose run of number characters and leaves validity to strtod; "1.2.3" is fully
        // scanned, strtod stops after "1.2", and the leftover fails as "invalid number".
        while (m_pos < m_text.size()
               && ((m_text[m_pos] >= '0' && m_text[m_pos] <= '9') || m_text[m_pos] == '.'
                   || m_text[m_pos] == 'e' || m_text[m_pos] == 'E' || m_text[m_pos] == '+'
                   || m_text[m_pos] == '-'))
            ++m_pos;
        // After an optional minus the first character must be a digit, so "-" and ".5" are
        // refused; m_text[digits] is in range because the first test failed.
        if (m_pos == digits || !(m_text[digits] >= '0' && m_text[digits] <= '9'))
            return fail("invalid value");
        const std::string token = m_text.substr(start, m_pos - start);
        char* end = nullptr;
        out.type = JsonValue::Number;
        out.number = std::strtod(token.c_str(), &end);
        if (end != token.c_str() + token.size())
            return fail("invalid number");
        return true;
    }

    // Encodes a code point as one to four UTF-8 bytes; 0xE9 becomes 0xC3 (0xC0 | 0xE9>>6) and 0xA9
    // (0x80 | 0xE9&0x3F).
    static void appendUtf8(std::string& s, unsigned long cp)
    {
        if (cp < 0x80) {
            s += char(cp);
        } else if (cp < 0x800) {
            s += char(0xC0 | (cp >> 6));
            s += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += char(0xE0 | (cp >> 12));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        } else {
            s += char(0xF0 | (cp >> 18));
            s += char(0x80 | ((cp >> 12) & 0x3F));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        }
    }

    // Reads exactly four hex digits, most significant first, consuming each before it is checked;
    // "00e9" yields 0xE9.
    bool hex4(unsigned long& value)
    {
        if (m_pos + 4 > m_text.size())
            return fail("short \\u escape");
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_pos++];
            value <<= 4;
            if (h >= '0' && h <= '9')
                value |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                value |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                value |= unsigned(h - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }

    bool parseString(std::string& out)
    {
        // The caller has already seen the quote at m_pos.
        ++m_pos; // opening quote
        out.clear();
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"')
                return true;
            // Raw characters below 0x20 must be written as escapes inside a string.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and reports an unterminated
            // string.
            if (m_pos >= m_text.size())
                break;
            const char e = m_text[m_pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned long cp = 0;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xD800 && cp < 0xDC00 && m_text.compare(m_pos, 2, "\\u") == 0) {
                    m_pos += 2;
                    unsigned long low = 0;
                    if (!hex4(low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail("bad surrogate pair");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default: return fail("bad escape");
            }
        }
        return fail("unterminated string");
    }

    bool parseArray(JsonValue& out, int depth)
    {
        ++m_pos;
        out.type = JsonValue::Array;
        skipSpace();
        // An empty array "[]" ends here; without this check, ']' would be parsed as an element.
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            // Each element is appended first and filled in place; a trailing comma as in "[1,]"
            // fails when ']' is parsed as a value.
            out.array.emplace_back();
            skipSpace();
            if (!parseValue(out.array.back(), depth + 1))
                return false;
            skipSpace();
            if (m_pos >= m_text.size())
                return fail("unterminated array");
            const char c = m_text[m_pos++];
            if (c == ']')
                return true;
            if (c != ',')
                return fail("expected ',' or ']'");
        }
    }

    bool parseObject(JsonValue& out, int depth)
    {
        ++m_pos;
        out.type = JsonValue::Object;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            // Keys must be strings; an unquoted key fails with "expected a key".
            if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                return fail("expected a key");
            std::string key;
            if (!parseString(key))
                return false;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return fail("expected ':'");
            ++m_pos;
            skipSpace();
            // Each member is appended before its value is parsed, so a failure leaves a partly
            // filled tree behind; parseJson still returns false.
            out.object.emplace_back(key, JsonValue());
            if (!parseValue(out.object.back().second, depth + 1))
                return false;
            skipSpace();
            if (m_pos >= m_text.size())
                return fail("unterminated object");
            const char c = m_text[m_pos++];
            if (c == '}')
                return true;
            if (c != ',')
                return fail("expected ',' or '}'");
        }
    }

    // Holds a reference to the caller's text, which must outlive the parser; parseJson uses the
    // parser only within its own call.
    const std::string& m_text;
    size_t m_pos = 0;
    std::string m_error;
};

} // namespace

bool parseJson(const std::string& text, JsonValue& out, std::string& error)
{
    // Clears out first, so nothing from a value parsed earlier stays in this result.
    out = JsonValue();
    return Parser(text).parseDocument(out, error);
}

} // namespace twaindsm
