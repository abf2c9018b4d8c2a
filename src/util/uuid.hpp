#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::util {

// A 128-bit identifier. Its text form is 36 characters: 32 lower-case hexadecimal digits in
// groups 8-4-4-4-12 joined by '-'.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random (version 4, RFC 4122 variant) identifier from the system's CSPRNG.
    static Uuid v4();
    // A fresh time-ordered (version 7) identifier: the Unix time in milliseconds in its first 48
    // bits, then random bits. Identifiers made later sort after it in text and in bytes (those
    // of one millisecond in any order), so an index keyed by them grows at its end.
    static Uuid v7();
    // Reads the hyphenated text form (36 characters) in either case; nothing otherwise.
    static std::optional<Uuid> parse(std::string_view text);
    // Reads any of the four text forms, chosen by byte length: 32 hexadecimal digits, the
    // 36-byte hyphenated form, that form between braces (38), or "urn:uuid:" (any case) before
    // it (45). Digits in either case. When the text is none of them, nothing, and `reason` (when
    // given) receives why ("invalid length: expected length 32 for simple format, found 3").
    static std::optional<Uuid> parse_any(std::string_view text, std::string* reason = nullptr);

    std::string to_string() const;
    // Appends the 36-character text form without an intermediate string.
    void append_to(std::string& out) const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Hashing for maps keyed by identifier: the bytes are already random, so two words suffice.
struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept;
};

// A fresh version 4 identifier in its text form.
std::string new_uuid_v4();

// Random version 4 identifiers handed out in ascending order, for a run of rows whose ids key an
// index: fresh ones each land on a page of it at random, so a batch of a few thousand changed
// most of its pages, where these take one walk through it (and an index that held none before
// grows at its end). The key space is cut by the first 32 bits into as many equal slices as
// `expected` ids fill, `per_slice` each; a slice's ids are drawn at random within it when the
// last slice's are used up, and sorted. Past the last slice it starts again at the first, so
// more ids than expected are still unique, only no longer in one ascending run. Each id keeps
// at least 90 random bits.
class AscendingUuids {
public:
    static constexpr std::size_t per_slice = 4096;

    explicit AscendingUuids(std::size_t expected);

    Uuid next();

private:
    std::uint64_t slices_;
    std::uint64_t slice_ = 0;
    std::vector<Uuid> drawn_;
    std::size_t taken_ = 0;
};

} // namespace tarnwick::util
