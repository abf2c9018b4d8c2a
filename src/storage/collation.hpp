#pragma once

// The "natural_order" collation: names sorted the way people read them. Runs of ASCII digits
// compare by numeric value ('Disc 2' before 'Disc 10'), other characters by their Unicode
// lower-case form, and texts equal in those respects fall back to their bytes, so the order is
// total and only byte-identical texts are equal.
//
// `register_natural_order` installs it on a connection; the pool does that for every connection
// it opens. The schema never names it, so tools that open the file without it still work.
//
// `nocase_compare` is SQLite's own NOCASE order, for the C++ side that must order as a statement
// does (ranking kept counts, grouping rows read in another order).

#include <cstddef>
#include <optional>
#include <string_view>

struct sqlite3;

namespace tarnwick::storage {

// Walks UTF-8 text one Unicode character at a time; an invalid byte sequence reads as U+FFFD
// (one per maximal invalid subpart). Holds one peeked character.
class CharCursor {
public:
    explicit CharCursor(std::string_view text) : text_(text) {}

    // The next character without consuming it; nothing at the end of the text.
    std::optional<char32_t> peek();
    void advance();
    // Byte offset of the next unconsumed character.
    std::size_t offset() const noexcept { return offset_; }
    std::string_view text() const noexcept { return text_; }

private:
    std::string_view text_;
    std::size_t offset_ = 0;
    std::optional<char32_t> peeked_;
    std::size_t peeked_length_ = 0;
};

// The maximal run of ASCII digits starting at the cursor's current character (possibly empty).
// The first character after the run stays peeked for the caller.
std::string_view read_digit_run(CharCursor& cursor);

// Negative, zero or positive as `left` sorts before, equal to or after `right`.
int compare_natural(std::string_view left, std::string_view right);

// Negative, zero or positive as `left` sorts before, equal to or after `right` under SQLite's
// NOCASE: bytes compared unsigned with only A-Z folded to a-z, up to the shorter length or a zero
// byte in `left`; equal so far, the shorter text first.
int nocase_compare(std::string_view left, std::string_view right) noexcept;

// Registers "natural_order" for UTF-8 text on the connection; throws `storage::Error`.
void register_natural_order(sqlite3* db);

} // namespace tarnwick::storage
