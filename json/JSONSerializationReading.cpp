// Reading JSON text into platform values: a recursive parser over the whole
// text in memory, eight bytes at a time through plain runs of texts and blanks.
#include <locale.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include "json/JSONSerialization.hpp"
#include "json/JSONTextScanning.hpp"
#include "json/NodeMemory.hpp"

namespace tervolo::json {

using detail::bytesBeforeMark;
using detail::OneLetterEscape;
using detail::oneLetterEscapes;
using detail::plainBytes;
using detail::utf8SequenceLength;

JSONParseError::JSONParseError(std::string reason, size_t offset)
    : reason_(std::move(reason)),
      offset_(offset),
      message_("The data couldn't be read because it isn't in the correct format: " + reason_ +
               " around byte " + std::to_string(offset)) {}

namespace {

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value of a hex digit, -1 for any other byte.
constexpr auto hexValue = [] {
    std::array<int8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<size_t>(c)] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                                        : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                        : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                                               : int8_t{-1};
    return table;
}();

// What a one-letter escape stands for, by the letter after the backslash; 0
// for \u and anything that is no escape.
constexpr auto simpleEscape = [] {
    std::array<char, 256> table{};
    for (const OneLetterEscape& escape : oneLetterEscapes)
        table[static_cast<unsigned char>(escape.letter)] = escape.byte;
    return table;
}();

// strtod in the C locale, whatever locale the program runs in.
double strtodC(const char* begin, const char* end) {
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string copy(begin, end);
    return strtod_l(copy.c_str(), nullptr, cLocale);
}

}  // namespace

class JSONSerialization::Parser {
  public:
    Parser(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    Any parseDocument() {
        if (static_cast<size_t>(end_ - begin_) > JSONSerialization::maxInputSize) fail("Input too large");
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        Any value = parseValue();
        skipWhitespace();
        if (p_ != end_) fail("Garbage at end");
        return value;
    }

  private:
    [[noreturn]] void fail(const char* reason) {
        throw JSONParseError(reason, static_cast<size_t>(p_ - begin_));
    }

    void skipWhitespace() {
        // Compact text has nothing to skip: one test.
        if (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ') skipWhitespaceRun();
    }

    // Indented text: a line break, then blanks, which go eight at a time.
    void skipWhitespaceRun() {
        while (p_ < end_) {
            switch (*p_) {
                case ' ':
                    if constexpr (std::endian::native == std::endian::little) {
                        if (end_ - p_ >= 8) {
                            uint64_t v;
                            std::memcpy(&v, p_, 8);
                            // The first byte that is no blank, in memory order; the
                            // first one is a blank, so this moves on by at least one.
                            const uint64_t other = v ^ 0x2020202020202020ull;
                            p_ += bytesBeforeMark(other);
                            break;
                        }
                    }
                    ++p_;
                    break;
                case '\n':
                case '\r':
                case '\t':
                    ++p_;
                    break;
                default:
                    return;
            }
        }
    }

    void expectWord(const char* word, size_t length) {
        if (static_cast<size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0)
            fail("Invalid value");
        p_ += length;
    }

    Any parseValue() {
        skipWhitespace();
        if (p_ == end_) fail("Unexpected end of input");
        switch (*p_) {
            case '{':
                return parseObject();
            case '[':
                return parseArray();
            case '"':
                return Any(parseString());
            case 't':
                expectWord("true", 4);
                return Any(true);
            case 'f':
                expectWord("false", 5);
                return Any(false);
            case 'n':
                expectWord("null", 4);
                return Any();
            default:
                if (*p_ == '-' || isDigit(*p_)) return parseNumber();
                fail("Invalid value");
        }
    }

    void enter() {
        if (++depth_ > JSONSerialization::maxDepth) fail("Too many nested arrays or dictionaries");
        ++p_;
    }

    Any parseArray() {
        enter();
        Any array;
        skipWhitespace();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            --depth_;
            return Any::emptyArray();
        } else {
            // Elements gather on a stack shared by all levels, so each array
            // is allocated once at its final size.
            size_t base = stack_.size();
            for (;;) {
                stack_.push_back(parseValue());
                skipWhitespace();
                if (p_ == end_) fail("Unexpected end of input in array");
                if (*p_ == ',') {
                    ++p_;
                    continue;
                }
                if (*p_ == ']') {
                    ++p_;
                    break;
                }
                fail("Expected ',' or ']'");
            }
            array = Any::arrayOf(stack_.data() + base, stack_.size() - base);
            stack_.resize(base);
        }
        --depth_;
        return array;
    }

    Any parseObject() {
        enter();
        skipWhitespace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            --depth_;
            return Any::emptyDictionary();
        }
        // Memory is taken in the order a walk reads it: the dictionary's node
        // first, then each entry, then the entry's value, as in the text.
        Any::DictionarySlot slot;
        Dictionary entries;
        for (;;) {
            skipWhitespace();
            if (p_ == end_ || *p_ != '"') fail("Expected a key in double quotes");
            std::string key = parseString();
            skipWhitespace();
            if (p_ == end_ || *p_ != ':') fail("Expected ':' after a key");
            ++p_;
            // Tried at the end first: keys often come in order (numbered
            // records), and then no search of the tree is needed. A later
            // duplicate's value replaces the earlier one.
            auto entry = entries.try_emplace(entries.end(), std::move(key));
            entry->second = parseValue();
            skipWhitespace();
            if (p_ == end_) fail("Unexpected end of input in dictionary");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                break;
            }
            fail("Expected ',' or '}'");
        }
        --depth_;
        return slot.fill(std::move(entries));
    }

    // Four hex digits at p_ as a UTF-16 code unit; p_ after them.
    uint32_t parseHex4() {
        if (end_ - p_ < 4) fail("Truncated \\u escape");
        const auto* digits = reinterpret_cast<const unsigned char*>(p_);
        const int32_t v = hexValue[digits[0]] << 12 | hexValue[digits[1]] << 8 | hexValue[digits[2]] << 4 |
                          hexValue[digits[3]];
        // An invalid digit is -1, which sets the sign whatever its place.
        if (v < 0) fail("Invalid \\u escape");
        p_ += 4;
        return static_cast<uint32_t>(v);
    }

    // The plain bytes from p_ on, up to the next quote, backslash or control
    // character, whose multi-byte sequences are valid UTF-8; p_ stops there.
    void skipPlain() {
        for (;;) {
            // Eight bytes at a time, then straight to the first special one.
            while (end_ - p_ >= 8) {
                uint64_t v;
                std::memcpy(&v, p_, 8);
                const int plain = plainBytes(v);
                p_ += plain;
                if (plain < 8) break;
            }
            if (p_ == end_) fail("Unterminated string");
            const auto c = static_cast<unsigned char>(*p_);
            if (c < 0x80) {
                if (c == '"' || c == '\\' || c < 0x20) return;
                ++p_;
                continue;
            }
            const size_t n = utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                                reinterpret_cast<const unsigned char*>(end_));
            if (n == 0) fail("Invalid UTF-8");
            p_ += n;
        }
    }

    // p_ at the opening quote; leaves p_ after the closing quote.
    std::string parseString() {
        const char* start = ++p_;
        skipPlain();
        if (*p_ == '"') {
            // Most texts have no escape: taken as they stand, in one allocation.
            std::string text(start, p_);
            ++p_;
            return text;
        }
        return parseEscapedString(start);
    }

    // The rest of a text that has an escape at p_, decoded into the parser's
    // scratch buffer and then copied once at its final size. A decoded text is
    // never longer than its source (an escape of 2, 6 or 12 bytes gives 1 to 4),
    // so a buffer as long as the source read so far always has room.
    std::string parseEscapedString(const char* start) {
        size_t length = 0;  // decoded bytes in scratch_
        for (const char* chunk = start;;) {
            const size_t plain = static_cast<size_t>(p_ - chunk);
            reserveScratch(static_cast<size_t>(p_ - start) + 12);
            std::memcpy(scratch_.get() + length, chunk, plain);
            length += plain;
            if (*p_ == '"') break;
            if (*p_ != '\\') fail("Unescaped control character in string");
            // Escapes, as many as follow each other.
            do {
                ++p_;
                if (p_ == end_) fail("Unterminated string");
                char* to = scratch_.get() + length;
                const char escape = *p_++;
                const char simple = simpleEscape[static_cast<unsigned char>(escape)];
                if (simple != 0) {
                    *to = simple;
                    ++length;
                } else if (escape == 'u') {
                    length += static_cast<size_t>(decodeUnicodeEscape(to));
                } else {
                    --p_;
                    fail("Invalid escape");
                }
                reserveScratch(static_cast<size_t>(p_ - start) + 12);
            } while (p_ < end_ && *p_ == '\\');
            chunk = p_;
            skipPlain();
        }
        ++p_;
        return std::string(scratch_.get(), length);
    }

    // After "\u": one code point (a pair of surrogate escapes for one beyond
    // the Basic Multilingual Plane) written to `to` as UTF-8; its length.
    int decodeUnicodeEscape(char* to) {
        uint32_t cp = parseHex4();
        if (cp < 0x80) {
            to[0] = static_cast<char>(cp);
            return 1;
        }
        if (cp < 0x800) {
            to[0] = static_cast<char>(0xC0 | (cp >> 6));
            to[1] = static_cast<char>(0x80 | (cp & 0x3F));
            return 2;
        }
        if (cp < 0xD800 || cp > 0xDFFF) {
            to[0] = static_cast<char>(0xE0 | (cp >> 12));
            to[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            to[2] = static_cast<char>(0x80 | (cp & 0x3F));
            return 3;
        }
        if (cp >= 0xDC00) fail("Unpaired low surrogate");
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("Unpaired high surrogate");
        p_ += 2;
        const uint32_t low = parseHex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("Unpaired high surrogate");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        to[0] = static_cast<char>(0xF0 | (cp >> 18));
        to[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        to[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        to[3] = static_cast<char>(0x80 | (cp & 0x3F));
        return 4;
    }

    // Room for `size` bytes in scratch_, keeping what it holds.
    void reserveScratch(size_t size) {
        if (size <= scratchSize_) return;
        const size_t grown = std::max(size, scratchSize_ * 2);
        std::unique_ptr<char[]> fresh(new char[grown]);
        if (scratchSize_ > 0) std::memcpy(fresh.get(), scratch_.get(), scratchSize_);
        scratch_ = std::move(fresh);
        scratchSize_ = grown;
    }

    Any parseNumber() {
        const char* start = p_;
        bool negative = false;
        if (*p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_ || !isDigit(*p_)) fail("Invalid number");
        // The significant digits gather in a 64-bit mantissa while they fit.
        uint64_t mantissa = 0;
        int significant = 0;  // digits in the mantissa, leading zeros excluded
        bool exact = true;    // every digit is in the mantissa
        int exponent10 = 0;
        auto addDigit = [&](char c, bool fraction) {
            if (significant < 19) {
                mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
                if (mantissa != 0) ++significant;
                if (fraction) --exponent10;
            } else {
                exact = false;
                if (!fraction) ++exponent10;
            }
        };
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && isDigit(*p_)) addDigit(*p_++, false);
        }
        bool integral = true;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) fail("Invalid number");
            while (p_ < end_ && isDigit(*p_)) addDigit(*p_++, true);
            integral = false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            bool negativeExponent = false;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negativeExponent = *p_++ == '-';
            if (p_ == end_ || !isDigit(*p_)) fail("Invalid number");
            int e = 0;
            while (p_ < end_ && isDigit(*p_)) {
                if (e < 100000) {
                    e = e * 10 + (*p_ - '0');
                } else {
                    // The exponent is beyond any double already, but the digits
                    // before it may have moved the point as far the other way
                    // ("0.000…1e1000000"): the capped sum is no longer the value,
                    // so the full reading below decides.
                    exact = false;
                }
                ++p_;
            }
            exponent10 += negativeExponent ? -e : e;
            integral = false;
        }
        if (p_ < end_ && isDigit(*p_)) fail("Invalid number");  // "01"
        if (integral && exact) {
            if (!negative) {
                if (mantissa <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                    return Any(Number::fromInt64(static_cast<int64_t>(mantissa)));
                return Any(Number::fromUInt64(mantissa));
            }
            if (mantissa <= uint64_t{1} << 63)
                return Any(Number::fromInt64(static_cast<int64_t>(0 - mantissa)));
        }
        if (integral) {
            // 20 digits or more: an unsigned 64-bit integer when it fits.
            uint64_t value = 0;
            auto r = std::from_chars(start + negative, p_, value);
            if (!negative && r.ec == std::errc() && r.ptr == p_) return Any(Number::fromUInt64(value));
        }
        // Exact when mantissa and power of ten are both exact doubles: one
        // correctly rounded multiplication or division gives the nearest double.
        static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        if (exact && mantissa <= (uint64_t{1} << 53) && exponent10 >= -22 && exponent10 <= 22) {
            double d = static_cast<double>(mantissa);
            d = exponent10 < 0 ? d / powers[-exponent10] : d * powers[exponent10];
            return Any(Number::fromDouble(negative ? -d : d));
        }
        double d = 0;
        auto result = std::from_chars(start, p_, d);
        if (result.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero or a subnormal; overflow is refused.
            d = strtodC(start, p_);
        } else if (result.ec != std::errc() || result.ptr != p_) {
            fail("Invalid number");
        }
        if (!std::isfinite(d)) fail("Number out of range");
        return Any(Number::fromDouble(d));
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    size_t depth_ = 0;
    std::vector<Any> stack_;
    // Escaped texts are decoded here, kept from one text to the next.
    std::unique_ptr<char[]> scratch_;
    size_t scratchSize_ = 0;
};

Any JSONSerialization::jsonObject(std::string_view text, ReadingOptions) {
    // The document's nodes in blocks of its own.
    nodeMemory::BlockScope blocks;
    return Parser(text).parseDocument();
}

Any JSONSerialization::jsonObject(const Data& data, ReadingOptions options) {
    return jsonObject(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options);
}

bool JSONSerialization::isValidUTF8(std::string_view text) {
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    auto end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        size_t n = utf8SequenceLength(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

}  // namespace tervolo::json
