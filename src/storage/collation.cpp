#include "storage/collation.hpp"

#include "storage/sqlite.hpp"
#include "util/text.hpp"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tarnwick::storage {

namespace {

bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// The full default lower-case mapping of one character (up to three code points).
struct LowerForm {
    std::array<char32_t, 4> chars{};
    std::size_t size = 0;
};

LowerForm lower_form(char32_t c) {
    LowerForm form;
    if (c < 0xC0) {
        form.chars[0] = (c >= U'A' && c <= U'Z') ? c + 32 : c;
        form.size = 1;
        return form;
    }
    UChar source[2] = {};
    int32_t source_length = 0;
    UBool error = false;
    U16_APPEND(source, source_length, 2, static_cast<UChar32>(c), error);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
    if (U_FAILURE(status) || error) {
        form.chars[0] = c;
        form.size = 1;
        return form;
    }
    for (int32_t i = 0; i < length && form.size < form.chars.size();) {
        UChar32 cp;
        U16_NEXT(lowered, i, length, cp);
        form.chars[form.size++] = static_cast<char32_t>(cp);
    }
    return form;
}

// Drops leading '0' characters of a digit run.
std::string_view significant_digits(std::string_view run) {
    std::size_t first = run.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : run.substr(first);
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

int collate(void*, int left_size, const void* left, int right_size, const void* right) {
    return compare_natural(
        std::string_view(static_cast<const char*>(left), static_cast<std::size_t>(left_size)),
        std::string_view(static_cast<const char*>(right), static_cast<std::size_t>(right_size)));
}

// The final tie-break over the texts as decoded (invalid sequences as U+FFFD): comparing code
// points in order is comparing their UTF-8 bytes, and a proper prefix is the smaller.
int compare_decoded(std::string_view left, std::string_view right) {
    CharCursor a(left);
    CharCursor b(right);
    while (true) {
        auto x = a.peek();
        auto y = b.peek();
        if (!x || !y) {
            return x ? 1 : (y ? -1 : 0);
        }
        if (*x != *y) {
            return *x < *y ? -1 : 1;
        }
        a.advance();
        b.advance();
    }
}

} // namespace

std::optional<char32_t> CharCursor::peek() {
    if (!peeked_ && offset_ < text_.size()) {
        std::size_t next = offset_;
        peeked_ = util::next_char(text_, next);
        peeked_length_ = next - offset_;
    }
    return peeked_;
}

void CharCursor::advance() {
    if (peek()) {
        offset_ += peeked_length_;
        peeked_.reset();
    }
}

std::string_view read_digit_run(CharCursor& cursor) {
    std::size_t start = cursor.offset();
    while (true) {
        auto c = cursor.peek();
        if (!c || !is_ascii_digit(*c)) {
            break;
        }
        cursor.advance();
    }
    // ASCII digits are one byte each, so the run is the bytes between the two offsets.
    return cursor.text().substr(start, cursor.offset() - start);
}

int nocase_compare(std::string_view left, std::string_view right) noexcept {
    // As SQLite's own: its case-insensitive comparison of the first bytes (which stops at a zero
    // byte of the left text), then the lengths.
    const auto fold = [](unsigned char c) -> int {
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    };
    const std::size_t shorter = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < shorter; ++i) {
        const auto a = static_cast<unsigned char>(left[i]);
        const auto b = static_cast<unsigned char>(right[i]);
        if (a == 0 || fold(a) != fold(b)) {
            if (const int order = fold(a) - fold(b); order != 0) {
                return order;
            }
            break; // a zero byte in both: equal so far
        }
    }
    return left.size() < right.size() ? -1 : left.size() > right.size() ? 1 : 0;
}

int compare_natural(std::string_view left, std::string_view right) {
    CharCursor a(left);
    CharCursor b(right);
    while (true) {
        auto x = a.peek();
        auto y = b.peek();
        if (!y) {
            if (!x) {
                break;
            }
            return 1;
        }
        if (!x) {
            return -1;
        }
        if (is_ascii_digit(*x) && is_ascii_digit(*y)) {
            std::string_view run_a = significant_digits(read_digit_run(a));
            std::string_view run_b = significant_digits(read_digit_run(b));
            if (run_a.size() != run_b.size()) {
                return run_a.size() < run_b.size() ? -1 : 1;
            }
            int order = run_a.compare(run_b);
            if (order != 0) {
                return sign(order);
            }
            continue;
        }
        LowerForm fa = lower_form(*x);
        LowerForm fb = lower_form(*y);
        std::size_t common = fa.size < fb.size ? fa.size : fb.size;
        for (std::size_t i = 0; i < common; ++i) {
            if (fa.chars[i] != fb.chars[i]) {
                return fa.chars[i] < fb.chars[i] ? -1 : 1;
            }
        }
        if (fa.size != fb.size) {
            return fa.size < fb.size ? -1 : 1;
        }
        a.advance();
        b.advance();
    }
    return compare_decoded(left, right);
}

void register_natural_order(sqlite3* db) {
    int rc =
        sqlite3_create_collation_v2(db, "natural_order", SQLITE_UTF8, nullptr, collate, nullptr);
    if (rc != SQLITE_OK) {
        throw Error(sqlite3_errmsg(db), rc & 0xff, rc);
    }
}

} // namespace tarnwick::storage
