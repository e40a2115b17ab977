/*
 * Converts labels to and from their escaped form and measures the columns that text takes on a
 * terminal. append_table_label builds on append_escaped and adds quotes where they are needed;
 * append_unescaped reverses append_escaped. display_width walks the text with decode, one
 * character at a time, and looks the result up in two range tables. The functions share no state,
 * and the appending ones keep what `out` already holds.
 */
#include "label_text.h"

#include <array>
#include <cstdint>

namespace borvelin_index {

void append_escaped(std::string& out, std::string_view label)
{
    for (char c : label) {
        switch (c) {
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\\': out.append("\\\\"); break;
        default: out.push_back(c);
        }
    }
}

void append_table_label(std::string& out, std::string_view label)
{
    const auto blank = [](char c) { return c == ' ' || c == '\v' || c == '\f'; };
    // A tab at either end needs no quotes, since escaping turns it into visible characters. A
    // quote further in, as in a"b, needs none either: only one in front could be taken for an
    // opening quote.
    if (!label.empty() && !blank(label.front()) && !blank(label.back()) && label.front() != '"') {
        append_escaped(out, label);
        return;
    }
    out.push_back('"');
    for (char c : label) {
        // The label "a becomes """a": the opening quote, the label's own quote doubled, the
        // letter, the closing quote.
        if (c == '"')
            out.push_back('"');
        append_escaped(out, {&c, 1});
    }
    out.push_back('"');
}

bool append_unescaped(std::string& out, std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        // Steps onto the letter after the backslash; a text that ends in a lone backslash is
        // refused.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case '\\': out.push_back('\\'); break;
        default: return false;
        }
    }
    return true;
}

namespace {

struct Range {
    char32_t first, last;
};

bool in(const Range* begin, const Range* end, char32_t c)
{
    for (const Range* r = begin; r != end; ++r)
        if (c >= r->first && c <= r->last)
            return true;
    return false;
}

// Combining diacritical marks, zero-width spaces and joiners, variation
// selectors, the byte-order mark.
constexpr std::array<Range, 10> zero_width = {{{0x0300, 0x036F}, {0x0483, 0x0489}, {0x1AB0, 0x1AFF},
                                               {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2060, 0x2064},
                                               {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
                                               {0xFEFF, 0xFEFF}}};

// East Asian wide and fullwidth blocks (Hangul, CJK, kana, fullwidth
// forms) and the emoji blocks.
constexpr std::array<Range, 15> wide = {{{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
                                         {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
                                         {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
                                         {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
                                         {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}}};

// The character that starts at text[i], and its length in bytes; length 0
// when the bytes there are not valid UTF-8.
std::size_t decode(std::string_view text, std::size_t i, char32_t& c)
{
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // `min` is the smallest character that needs this length. The bytes C3 A9 give 3, then 3
        // << 6 | 0x29 = 0xE9, which passes; C0 80 gives 0, below 0x80, and is refused as overlong.
        length = 2, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end for a character cut off
    // there.
    if (text.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::size_t display_width(std::string_view text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode(text, i, c);
        // Only one byte is skipped, so that a valid character right after a bad byte is still
        // found. A cut-off E4 B8 at the end thus counts two columns.
        if (length == 0) {
            ++width;
            ++i;
            continue;
        }
        i += length;
        // The letter e followed by U+0301 comes to one column: one for the letter, none for the
        // mark.
        if (c < 0x80)
            ++width;
        else if (in(wide.begin(), wide.end(), c))
            width += 2;
        else if (!in(zero_width.begin(), zero_width.end(), c))
            ++width;
    }
    return width;
}

}  // namespace borvelin_index
