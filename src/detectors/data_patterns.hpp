// Matching one name against a table of substring patterns, for the database, job, email and
// machine-learning detectors.
//
// The tables keep every pattern as the detectors define them, including call forms such as
// ".filter(" that a dotted name (identifiers joined by dots) can never contain. A PatternSet
// indexes, at compile time, the patterns made only of name characters by their first byte;
// a name made only of name characters is then tested in one pass over its bytes, with no
// allocation. A name holding any other character (never the case for names read from parsed
// source) is tested against the whole table, pattern by pattern, so the result is always the
// plain "some pattern is a substring" answer.
#pragma once

#include "detectors/web_common.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vyr::detect::data {

// A pattern and the row of its table it belongs to (below 64). Rows group words that a test
// treats alike; for tables whose rows are tried in order, the lowest row wins.
struct Pattern {
    std::string_view text;
    std::uint8_t row = 0;
};

// Bytes that can occur in a dotted name: ASCII letters, digits, '_', '.', and every byte of a
// multi-byte UTF-8 sequence (identifiers may hold any letter).
constexpr std::array<bool, 256> kNameByte = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '.';
    }
    return table;
}();

constexpr bool is_name_text(std::string_view s) noexcept {
    for (char c : s) {
        if (!kNameByte[static_cast<unsigned char>(c)]) return false;
    }
    return true;
}

template <std::size_t N>
class PatternSet {
public:
    static constexpr int kNone = -1;

    constexpr explicit PatternSet(const std::array<Pattern, N>& table) : all_(table) {
        for (const Pattern& p : all_) {
            // Rejected at compile time: an empty pattern would be contained in every name.
            if (p.row >= 64 || p.text.empty()) throw "a pattern must be non-empty and its row below 64";
        }
        // Counting sort of the indexable patterns by first byte.
        std::array<std::uint16_t, 257> count{};
        for (const Pattern& p : all_) {
            if (indexable(p.text)) ++count[static_cast<unsigned char>(p.text[0]) + 1];
        }
        for (std::size_t b = 1; b < 257; ++b) count[b] += count[b - 1];
        start_ = count;
        for (std::size_t i = 0; i < N; ++i) {
            if (!indexable(all_[i].text)) continue;
            order_[count[static_cast<unsigned char>(all_[i].text[0])]++] = static_cast<std::uint16_t>(i);
        }
    }

    // Some pattern is a substring of `s`.
    constexpr bool any_in(std::string_view s) const noexcept { return scan<Want::Any>(s) != 0; }

    // The lowest row among the patterns contained in `s`, or kNone.
    constexpr int first_row_in(std::string_view s) const noexcept {
        const std::uint64_t rows = scan<Want::First>(s);
        return rows == 0 ? kNone : std::countr_zero(rows);
    }

    // Bit r is set when some pattern of row r (below 64) is contained in `s`.
    constexpr std::uint64_t rows_in(std::string_view s) const noexcept { return scan<Want::All>(s); }

private:
    enum class Want { Any, First, All };

    static constexpr bool indexable(std::string_view p) noexcept { return !p.empty() && is_name_text(p); }
    static constexpr std::uint64_t bit(std::uint8_t row) noexcept { return std::uint64_t{1} << (row & 63); }

    // The rows found, as a mask; Any stops at the first hit, First at a hit of row 0.
    template <Want W>
    constexpr std::uint64_t scan(std::string_view s) const noexcept {
        std::uint64_t rows = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (!kNameByte[c]) return scan_all<W>(s);
            for (std::uint16_t k = start_[c]; k < start_[c + 1]; ++k) {
                const Pattern& p = all_[order_[k]];
                if ((rows & bit(p.row)) == 0 && s.substr(i).starts_with(p.text)) {
                    rows |= bit(p.row);
                    if (W == Want::Any || (W == Want::First && p.row == 0)) return rows;
                }
            }
        }
        return rows;
    }

    template <Want W>
    constexpr std::uint64_t scan_all(std::string_view s) const noexcept {
        std::uint64_t rows = 0;
        for (const Pattern& p : all_) {
            if ((rows & bit(p.row)) == 0 && s.find(p.text) != std::string_view::npos) {
                rows |= bit(p.row);
                if (W == Want::Any) return rows;
            }
        }
        return rows;
    }

    std::array<Pattern, N> all_;
    std::array<std::uint16_t, 257> start_{};
    std::array<std::uint16_t, N> order_{};
};

// A table of patterns that all share row 0, for plain "contains one of" tests.
template <std::size_t N>
constexpr std::array<Pattern, N> words(const std::string_view (&texts)[N]) {
    std::array<Pattern, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = Pattern{texts[i], 0};
    return out;
}

template <std::size_t A, std::size_t B>
constexpr std::array<Pattern, A + B> concat(const std::array<Pattern, A>& a, const std::array<Pattern, B>& b) {
    std::array<Pattern, A + B> out{};
    for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
    for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
    return out;
}

// Compile-time checks of the matcher: the indexed pass over name text and the pattern-by-pattern
// pass over other text give the plain substring answers.
namespace checks {
constexpr Pattern kSample[] = {{"ab", 2}, {"b.", 1}, {"f(", 0}, {"zz", 3}};
constexpr PatternSet kSampleSet{std::to_array(kSample)};
static_assert(kSampleSet.first_row_in("xab.c") == 1 && kSampleSet.first_row_in("xab") == 2);
static_assert(kSampleSet.first_row_in("f") == kSampleSet.kNone && !kSampleSet.any_in("a.b"));
static_assert(kSampleSet.rows_in("zzab.") == 0b1110);
static_assert(kSampleSet.first_row_in("f(ab") == 0 && kSampleSet.rows_in("ab f(") == 0b101);
}  // namespace checks

// --- small fixed lists, tested directly (contains, contains_any and equals_any are shared with
// the web detectors) ------------------------------------------------------------------------------

constexpr bool starts_with_any(std::string_view s, Names ws) noexcept {
    for (std::string_view w : ws) {
        if (s.starts_with(w)) return true;
    }
    return false;
}

constexpr bool ends_with_any(std::string_view s, Names ws) noexcept {
    for (std::string_view w : ws) {
        if (s.ends_with(w)) return true;
    }
    return false;
}

// `s` equals one of `ws` (when `exact`) or contains one of them; empty entries are unused
// slots of a fixed-size row and never match.
constexpr bool matches_any(std::string_view s, bool exact, Names ws) noexcept {
    for (std::string_view w : ws) {
        if (!w.empty() && (exact ? s == w : contains(s, w))) return true;
    }
    return false;
}

}  // namespace vyr::detect::data
