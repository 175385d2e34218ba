// Writing platform values as JSON text: tokens stored into a buffer on the
// stack, plain runs of texts copied eight bytes at a time.
#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/JSONSerialization.hpp"
#include "json/JSONTextScanning.hpp"
#include "json/JSONValueError.hpp"

namespace tervolo::json {

using detail::bytesBeforeMark;
using detail::bytesEqualTo;
using detail::hasByte;
using detail::hasSpecialByte;
using detail::OneLetterEscape;
using detail::oneLetterEscapes;
using detail::specialBytes;
using detail::utf8SequenceLength;

namespace {

// The text being written: tokens are stored through a pointer into a small
// buffer on the stack, which is appended to the caller's string whenever it
// fills. The string grows by its own doubling and is touched once per byte,
// while the per-token work stays on memory in cache.
// What is still in the buffer reaches the string through finish(), never
// through the destructor: that last append may need memory, and its
// bad_alloc must reach the caller rather than end the process.
class Output {
  public:
    explicit Output(std::string& out) : out_(out), mark_(out.size()) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() {
        // Left without finishing (an exception, no memory for the text):
        // nothing of it stays. Cutting back never allocates.
        if (!finished_) out_.resize(mark_);
    }

    // Appends what the buffer holds; the text is then complete.
    void finish() {
        flush();
        finished_ = true;
    }

    // Room for n more bytes (at most a buffer's worth) at the end of what was written.
    char* room(size_t n) {
        assert(n <= sizeof buffer_);
        if (static_cast<size_t>(buffer_ + sizeof buffer_ - cur_) < n) flush();
        return cur_;
    }
    void advance(char* to) { cur_ = to; }
    void put(char c) {
        *room(1) = c;
        ++cur_;
    }
    template <size_t N>
    void put(const char (&text)[N]) {
        std::memcpy(room(N - 1), text, N - 1);
        cur_ += N - 1;
    }
    void put(const char* text, size_t n) {
        if (n > sizeof buffer_ / 4) {
            flush();
            out_.append(text, n);
            return;
        }
        std::memcpy(room(n), text, n);
        cur_ += n;
    }
    void reserve(size_t) {}

    static constexpr size_t capacity = 8192;

  private:
    void flush() {
        out_.append(buffer_, cur_);
        cur_ = buffer_;
    }
    std::string& out_;
    size_t mark_;
    bool finished_ = false;
    char buffer_[capacity];
    char* cur_ = buffer_;
};

// The same interface over plain appends, for single tokens added to a text
// that keeps growing elsewhere (the library's own printer).
class Appender {
  public:
    explicit Appender(std::string& out) : out_(out) {}
    // Only for the short tokens of numbers.
    char* room(size_t n) {
        assert(n <= sizeof scratch_);
        (void)n;
        return scratch_;
    }
    void advance(char* to) { out_.append(scratch_, to); }
    void put(char c) { out_.push_back(c); }
    template <size_t N>
    void put(const char (&text)[N]) {
        out_.append(text, N - 1);
    }
    void put(const char* text, size_t n) { out_.append(text, n); }
    void reserve(size_t) {}

  private:
    std::string& out_;
    char scratch_[32];
};

// What follows the backslash when a byte of a text is escaped: the letter of
// a one-letter escape, 'u' for the other control characters (\u00XX), 0 for
// bytes written as they are. "/" is escaped only when asked for.
constexpr auto outputEscape = [] {
    std::array<char, 256> table{};
    for (size_t c = 0; c < 0x20; ++c) table[c] = 'u';
    for (const OneLetterEscape& escape : oneLetterEscapes)
        table[static_cast<unsigned char>(escape.byte)] = escape.letter;
    return table;
}();

// Writes byte `c` escaped with `letter` (its outputEscape) at `to`, two bytes
// or six; the end of what it wrote.
inline char* writeEscape(char* to, unsigned char c, char letter) {
    static const char hex[] = "0123456789abcdef";
    to[0] = '\\';
    to[1] = letter;
    if (letter != 'u') return to + 2;
    to[2] = '0';
    to[3] = '0';
    to[4] = hex[c >> 4];
    to[5] = hex[c & 15];
    return to + 6;
}

template <typename Out>
bool writeQuoted(Out& out, std::string_view text, bool escapeSlashes) {
    // The plain case needs the text and its quotes; escapes ask for more.
    out.reserve(text.size() + 2);
    out.put('"');
    const char* p = text.data();
    const char* end = p + text.size();
    const char* chunk = p;
    while (p < end) {
        // Eight plain bytes at a time (no quote, backslash, control, non-ASCII
        // byte, nor a slash when slashes are escaped).
        while (end - p >= 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            if (hasSpecialByte(v) || (escapeSlashes && hasByte(v, '/'))) break;
            p += 8;
        }
        if (p == end) break;
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            size_t n = utf8SequenceLength(reinterpret_cast<const unsigned char*>(p),
                                          reinterpret_cast<const unsigned char*>(end));
            if (n == 0) return false;
            p += n;
            continue;
        }
        const char escape = outputEscape[c];
        if (escape == 0 || (c == '/' && !escapeSlashes)) {
            ++p;
            continue;
        }
        out.put(chunk, static_cast<size_t>(p - chunk));
        char written[6];
        out.put(written, static_cast<size_t>(writeEscape(written, c, escape) - written));
        chunk = ++p;
    }
    out.put(chunk, static_cast<size_t>(p - chunk));
    out.put('"');
    return true;
}

// Texts up to this long are written straight into the output's buffer: room
// for each byte as \u00XX, the quotes, and the eight bytes a word may store
// beyond what it keeps.
constexpr size_t directTextLimit = (Output::capacity - 16) / 6;

// writeQuoted for a text of at most directTextLimit bytes: each eight bytes
// are stored before they are looked at, and only a byte that needs care (an
// escape, a multi-byte character to validate) is handled on its own.
bool writeQuotedDirect(Output& out, std::string_view text, bool escapeSlashes) {
    const char* p = text.data();
    const char* end = p + text.size();
    char* to = out.room(6 * text.size() + 16);
    *to++ = '"';
    for (;;) {
        while (end - p >= 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            std::memcpy(to, &v, 8);
            uint64_t special = specialBytes(v);
            if (escapeSlashes) special |= bytesEqualTo(v, '/');
            const int plain = bytesBeforeMark(special);
            p += plain;
            to += plain;
            if (plain < 8) break;
        }
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            const size_t n = utf8SequenceLength(reinterpret_cast<const unsigned char*>(p),
                                                reinterpret_cast<const unsigned char*>(end));
            if (n == 0) return false;
            for (size_t i = 0; i < n; ++i) to[i] = p[i];
            p += n;
            to += n;
            continue;
        }
        const char escape = outputEscape[c];
        ++p;
        if (escape == 0 || (c == '/' && !escapeSlashes)) {
            *to++ = static_cast<char>(c);  // in the last bytes, fewer than eight
            continue;
        }
        to = writeEscape(to, c, escape);
    }
    *to++ = '"';
    out.advance(to);
    return true;
}

template <typename Out>
bool writeNumber(Out& out, const Number& number) {
    // The longest shortest-form double ("-2.2250738585072014e-308") and any
    // 64-bit integer fit.
    constexpr size_t longest = 32;
    switch (number.kind()) {
        case Number::Kind::boolean:
            if (number.boolValue())
                out.put("true");
            else
                out.put("false");
            return true;
        case Number::Kind::float64: {
            const double d = number.doubleValue();
            if (!std::isfinite(d)) return false;
            char* at = out.room(longest);
            out.advance(std::to_chars(at, at + longest, d).ptr);
            return true;
        }
        case Number::Kind::float32: {
            if (!std::isfinite(number.doubleValue())) return false;
            char* at = out.room(longest);
            out.advance(std::to_chars(at, at + longest, number.floatValue()).ptr);
            return true;
        }
        default: {
            char* at = out.room(longest);
            out.advance(number.isUnsignedInteger()
                            ? std::to_chars(at, at + longest, number.unsignedLongLongValue()).ptr
                            : std::to_chars(at, at + longest, number.longLongValue()).ptr);
            return true;
        }
    }
}

struct Writer {
    Output& out;
    WritingOptions options;
    bool pretty = options.contains(WritingOptions::prettyPrinted);
    bool escapeSlashes = !options.contains(WritingOptions::withoutEscapingSlashes);

    bool writeText(const std::string& text) {
        return text.size() <= directTextLimit ? writeQuotedDirect(out, text, escapeSlashes)
                                              : writeQuoted(out, text, escapeSlashes);
    }

    void newline(int level) {
        out.put('\n');
        // A buffer's worth at a time: nesting has no bound here.
        for (size_t blanks = static_cast<size_t>(level) * 2; blanks > 0;) {
            const size_t now = std::min<size_t>(blanks, 256);
            char* at = out.room(now);
            std::memset(at, ' ', now);
            out.advance(at + now);
            blanks -= now;
        }
    }

    bool write(const Any& value, int level) {
        switch (value.kind()) {
            case Any::Kind::null:
                out.put("null");
                return true;
            case Any::Kind::number:
                return writeNumber(out, *value.number());
            case Any::Kind::string:
                return writeText(*value.string());
            case Any::Kind::array: {
                const Array& items = *value.array();
                out.put('[');
                bool first = true;
                for (const Any& item : items) {
                    if (!first) out.put(',');
                    first = false;
                    if (pretty) newline(level + 1);
                    if (!write(item, level + 1)) return false;
                }
                if (pretty && !items.empty()) newline(level);
                out.put(']');
                return true;
            }
            case Any::Kind::dictionary: {
                const Dictionary& entries = *value.dictionary();
                out.put('{');
                bool first = true;
                for (const auto& [key, item] : entries) {
                    if (!first) out.put(',');
                    first = false;
                    if (pretty) newline(level + 1);
                    if (!writeText(key)) return false;
                    if (pretty)
                        out.put(" : ");
                    else
                        out.put(':');
                    if (!write(item, level + 1)) return false;
                }
                if (pretty && !entries.empty()) newline(level);
                out.put('}');
                return true;
            }
            default:
                return false;  // bytes, JSON values and other objects are no JSON
        }
    }
};

bool isContainer(const Any& object) {
    return object.kind() == Any::Kind::array || object.kind() == Any::Kind::dictionary;
}

}  // namespace

bool JSONSerialization::appendQuoted(std::string& out, std::string_view text, bool escapeSlashes) {
    const size_t mark = out.size();
    Appender appender(out);
    try {
        if (writeQuoted(appender, text, escapeSlashes)) return true;
    } catch (...) {
        out.resize(mark);  // no memory: no part of the text stays either
        throw;
    }
    out.resize(mark);
    return false;
}

bool JSONSerialization::appendNumber(std::string& out, const Number& number) {
    Appender appender(out);
    return writeNumber(appender, number);
}

void JSONSerialization::write(std::string& out, const Any& object, WritingOptions options) {
    if (!options.contains(WritingOptions::fragmentsAllowed) && !isContainer(object))
        throw JSONValueError(JSONValueError::invalidJSON);
    Output output(out);
    Writer writer{output, options};
    // Refused content leaves the caller's text as it was (the output's destructor).
    if (!writer.write(object, 0)) throw JSONValueError(JSONValueError::invalidJSON);
    output.finish();
}

Data JSONSerialization::data(const Any& object, WritingOptions options) {
    std::string text;
    write(text, object, options);
    return Data(text.begin(), text.end());
}

bool JSONSerialization::isValidJSONObject(const Any& object, WritingOptions options) {
    std::string scratch;
    try {
        write(scratch, object, WritingOptions(options.rawValue & WritingOptions::fragmentsAllowed));
        return true;
    } catch (const JSONValueError&) {
        return false;
    }
}

}  // namespace tervolo::json
