#pragma once

// The byte scanning that the JSON reader and writer share: eight bytes of a
// text looked at in one word, and the validation of UTF-8 sequences, inlined
// into both sides' loops over texts.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace tervolo::json::detail {

// The high bit of each of the eight bytes (in memory order, little-endian)
// that is '"', '\\', a control character or non-ASCII. Bits above the lowest
// one set may be false (a borrow runs on), so only the lowest tells a place.
inline uint64_t specialBytes(uint64_t v) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto hasZero = [](uint64_t x) { return (x - ones) & ~x & highs; };
    uint64_t quote = hasZero(v ^ (ones * '"'));
    uint64_t backslash = hasZero(v ^ (ones * '\\'));
    uint64_t control = (v - ones * 0x20) & ~v & highs;
    return quote | backslash | control | (v & highs);
}

// True when any of the eight bytes is '"', '\\', a control character or non-ASCII.
inline bool hasSpecialByte(uint64_t v) {
    return specialBytes(v) != 0;
}

// Bytes before the first of the eight (in memory order) that has a bit set in
// `marks`, 8 when none has.
inline int bytesBeforeMark(uint64_t marks) {
    static_assert(std::endian::native == std::endian::little, "bytes are counted from the lowest");
    return marks == 0 ? 8 : std::countr_zero(marks) / 8;
}

// Bytes before the first special one of the eight (see specialBytes), 8 when none is.
inline int plainBytes(uint64_t v) {
    return bytesBeforeMark(specialBytes(v));
}

// The high bit of each of the eight bytes that is `byte`; as in specialBytes,
// only the lowest one set tells a place.
inline uint64_t bytesEqualTo(uint64_t v, char byte) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t x = v ^ (ones * static_cast<unsigned char>(byte));
    return (x - ones) & ~x & highs;
}

// True when any of the eight bytes is `byte`.
inline bool hasByte(uint64_t v, char byte) {
    return bytesEqualTo(v, byte) != 0;
}

// Length of the valid UTF-8 sequence starting at p (lead byte >= 0x80), or 0.
// Refuses overlong forms, surrogates and code points above U+10FFFF, as
// platform::text::nextCodePoint does; its own code, without the code point,
// so that it is inlined into the loops over texts.
inline size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned lead = p[0];
    const ptrdiff_t available = end - p;
    const auto continuation = [p](int i) { return (p[i] & 0xC0) == 0x80; };
    if (lead < 0xC2) return 0;  // a continuation byte, or an overlong form of ASCII
    if (lead < 0xE0) return available >= 2 && continuation(1) ? 2 : 0;
    if (lead < 0xF0) {
        if (available < 3 || !continuation(1) || !continuation(2)) return 0;
        if (lead == 0xE0 && p[1] < 0xA0) return 0;   // overlong
        if (lead == 0xED && p[1] >= 0xA0) return 0;  // UTF-16 surrogate
        return 3;
    }
    if (lead < 0xF5) {
        if (available < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (lead == 0xF0 && p[1] < 0x90) return 0;   // overlong
        if (lead == 0xF4 && p[1] >= 0x90) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

// JSON's one-letter escapes: the letter after the backslash and the byte it
// stands for. The reader's and the writer's tables are both made from it.
struct OneLetterEscape {
    char letter;
    char byte;
};
constexpr OneLetterEscape oneLetterEscapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
};

}  // namespace tervolo::json::detail
