/*
 * Measures the pixel extent of UTF-16 text from built-in advance tables, with no font loaded. A
 * family name is sorted into a face family by keywords, and the face index is that family times
 * two plus one for bold. Advances in font units are scaled to the pixel size for the point size
 * and summed. Code points below 0x100 come from a per-thread cache of whole Latin tables, and
 * other code points are looked up each time. Height is the scaled ascent plus the scaled descent.
 */
#include "convert/read/text_measurer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/code_page_convert.h"

namespace paginor {

namespace {

inline constexpr std::size_t kFaceCount = 6;

struct WidthFace {
    const char* name;
    std::int32_t unitsPerEm;
    std::int32_t ascent;
    std::int32_t descent;
    std::int32_t zeroAdvance;  // for characters the tables do not hold
};

struct WidthRow {
    char32_t codePoint;
    std::array<std::uint16_t, kFaceCount> advance;
};

#include "convert/read/text_width_tables.inc"

// Only the text is lowered, so `word` must already be lowercase to match. An empty word matches at
// position zero.
bool containsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) {
        return false;
    }
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && lower(text[i + k]) == word[k]) {
            ++k;
        }
        if (k == word.size()) {
            return true;
        }
    }
    return false;
}

// Full-width characters of the East Asian scripts: one em each.
bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6);
}

// Font units scaled to pixels, rounded half up as hinted integer advances are.
std::int64_t scaled(std::int64_t units, std::int64_t ppem, std::int64_t unitsPerEm) {
    // Doubling both sides adds half a unit before dividing. For example, 1000 units at ppem 16
    // with 2048 units per em gives 34048 / 4096 = 8, where 7.8125 is the exact value.
    return (units * ppem * 2 + unitsPerEm) / (unitsPerEm * 2);
}

// Row of each code point below 0x100 in kWidthRows, -1 for none.
constexpr std::array<std::int16_t, 0x100> makeLatinRows() {
    std::array<std::int16_t, 0x100> rows{};
    rows.fill(-1);
    // If a code point appeared twice, the later row would win.
    for (std::size_t i = 0; i < std::size(kWidthRows); ++i) {
        if (kWidthRows[i].codePoint < 0x100) {
            rows[kWidthRows[i].codePoint] = static_cast<std::int16_t>(i);
        }
    }
    return rows;
}

inline constexpr std::array<std::int16_t, 0x100> kLatinRows = makeLatinRows();

std::int64_t advanceOf(char32_t c, std::size_t face, std::int64_t ppem) {
    const WidthFace& metrics = kWidthFaces[face];
    const WidthRow* row = nullptr;
    if (c < 0x100) {
        row = kLatinRows[c] >= 0 ? &kWidthRows[kLatinRows[c]] : nullptr;
    } else {
        // Binary search, so kWidthRows must be sorted by codePoint.
        const auto found =
            std::lower_bound(std::begin(kWidthRows), std::end(kWidthRows), c,
                             [](const WidthRow& r, char32_t value) { return r.codePoint < value; });
        row = found != std::end(kWidthRows) && found->codePoint == c ? found : nullptr;
    }
    if (row != nullptr) {
        return scaled(row->advance[face], ppem, metrics.unitsPerEm);
    }
    // Wide characters missing from the tables take a full em, which is ppem pixels.
    if (isWide(c)) {
        return ppem;
    }
    return scaled(metrics.zeroAdvance, ppem, metrics.unitsPerEm);
}

// The advances below 0x100 of the few faces and sizes a report uses, made once per thread.
struct LatinAdvances {
    // These defaults never match a real request, because measure never passes a negative ppem. An
    // unused slot is therefore always filled before it is read.
    std::size_t face = kFaceCount;
    std::int64_t ppem = -1;
    std::array<std::int64_t, 0x100> advance{};
};

const LatinAdvances& latinAdvances(std::size_t face, std::int64_t ppem) {
    thread_local std::array<LatinAdvances, 4> cache;
    thread_local std::size_t replaced = 0;
    for (const LatinAdvances& entry : cache) {
        if (entry.face == face && entry.ppem == ppem) {
            return entry;
        }
    }
    // Slots are overwritten round-robin, so a fifth distinct face and size pair evicts the oldest.
    // A returned reference stays valid only until its slot is reused on this thread.
    LatinAdvances& entry = cache[replaced];
    replaced = (replaced + 1) % cache.size();
    entry.face = face;
    entry.ppem = ppem;
    for (char32_t c = 0; c < 0x100; ++c) {
        entry.advance[c] = advanceOf(c, face, ppem);
    }
    return entry;
}

FaceFamily cachedFaceFamily(std::string_view family) {
    thread_local std::string last;
    // Starting from the classification of the empty name keeps the cache correct even when the
    // first call passes an empty family.
    thread_local FaceFamily lastFace = faceFamilyOf(last);
    if (family != last) {
        last.assign(family);
        lastFace = faceFamilyOf(family);
    }
    return lastFace;
}

}  // namespace

FaceFamily faceFamilyOf(std::string_view family) {
    // Mono words are checked first, so a name holding both a mono word and a serif word counts as
    // Mono. Every word is lowercase, as containsNoCase requires.
    for (const std::string_view word : {"courier", "mono", "consol", "lucida console"}) {
        if (containsNoCase(family, word)) {
            return FaceFamily::Mono;
        }
    }
    for (const std::string_view word : {"times", "serif", "roman", "georgia", "garamond", "book"}) {
        if (containsNoCase(family, word)) {
            return FaceFamily::Serif;
        }
    }
    return FaceFamily::Sans;
}

TextExtent TableTextMeasurer::measure(std::string_view family, std::int32_t sizePoints, bool bold,
                                      std::u16string_view text) const {
    const std::size_t face =
        static_cast<std::size_t>(cachedFaceFamily(family)) * 2 + (bold ? 1 : 0);
    const WidthFace& metrics = kWidthFaces[face];
    // The pixel size of a font created at 96 dpi, truncated as the integer division gives it.
    const std::int64_t ppem =
        std::max<std::int64_t>(0, std::int64_t{sizePoints} * kMeasureDpi / 72);
    const LatinAdvances& latin = latinAdvances(face, ppem);
    std::int64_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        // nextCodePoint moves i past each code point, since the loop has no increment of its own.
        const char32_t c = nextCodePoint(text, i);
        width += c < 0x100 ? latin.advance[c] : advanceOf(c, face, ppem);
    }
    const std::int64_t height = scaled(metrics.ascent, ppem, metrics.unitsPerEm) +
                                scaled(metrics.descent, ppem, metrics.unitsPerEm);
    // Both sums are clamped so the cast to 32 bits cannot wrap.
    constexpr std::int64_t kLimit = INT32_MAX;
    return {static_cast<std::int32_t>(std::min(width, kLimit)),
            static_cast<std::int32_t>(std::min(height, kLimit))};
}

const TextMeasurer& defaultTextMeasurer() {
    // One stateless instance serves every caller. The caches it uses are thread-local, so threads
    // share no mutable state through it.
    static const TableTextMeasurer measurer;
    return measurer;
}

}  // namespace paginor
