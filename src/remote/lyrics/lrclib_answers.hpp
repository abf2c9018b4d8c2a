#pragma once

// The pure side of the LRCLIB lookups: the question asked about a track, its cache key, the
// strict reading of the service's answer, the verdict on it, and the choice between the synced
// and the plain words of a cached answer.

#include "storage/lyrics/lyrics_lines.hpp"
#include "storage/metadata/metadata_store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::remote::lyrics {

// What one lookup asks about: the track's artist display, its effective (corrected) title,
// its album title and duration.
struct LyricsQuery {
    std::string artist;
    std::string title;
    std::optional<std::string> album;
    std::int64_t duration_ms = 0;
};

// (max(ms, 0) + 500) / 1000: the duration in whole seconds, rounded half up.
std::int64_t rounded_seconds(std::int64_t duration_ms) noexcept;

// BLAKE3 over the canonical artist, 0, the canonical title, 0, the canonical album (empty when
// absent), 0, and the rounded seconds in decimal, as 64 lower-case hex digits. Nothing when the
// canonical artist or title is empty or the rounded duration is 0.
std::optional<std::string> lookup_key(const LyricsQuery& query);

// The answer of the service's get endpoint; a missing member counts as null.
struct LrclibAnswer {
    std::optional<bool> instrumental;
    std::optional<std::string> plainLyrics;
    std::optional<std::string> syncedLyrics;
    std::optional<double> duration;
};

// One JSON object with white space around it and nothing else; a member of the wrong type or
// given twice refuses it. Other members are skipped. Nothing when refused.
std::optional<LrclibAnswer> decode_answer(std::string_view body);

struct Verdict {
    storage::metadata::LyricsLookupOutcome outcome = storage::metadata::LyricsLookupOutcome::Miss;
    std::optional<std::string> synced;
    std::optional<std::string> plain;
};

// A duration more than 2.0 s away (or not finite) is another recording: a miss. Then an
// instrumental answer wins over any words; then words that are only white space are a miss;
// otherwise a hit with both texts as received.
Verdict classify_answer(const LrclibAnswer& answer, std::int64_t duration_ms);

// "hit", "miss", "instrumental".
std::string_view outcome_text(storage::metadata::LyricsLookupOutcome outcome) noexcept;

// Why a lookup got no usable answer: nothing is cached for it, and its text is the `verdict` of
// the lookup's warning. A 404 is no failure (it is cached as a miss).
struct LyricsLookupFailure {
    enum class Kind : std::uint8_t {
        TimedOut,      // the client's time-out, or the lookup's own allowance ran out
        Transport,     // the request failed otherwise, or the body's read broke off
        Status,        // an answer neither 200 nor 404; `status` holds it
        TooLarge,      // the body is over the lookup's ceiling
        NotUnderstood, // the body is not the expected JSON (an empty body included)
    };
    Kind kind = Kind::Transport;
    std::uint16_t status = 0;

    bool operator==(const LyricsLookupFailure&) const = default;
};

// "timed out", "transport failure", "answered HTTP " and the status in plain digits, "answer
// over the size ceiling", "answer not understood".
std::string display_text(const LyricsLookupFailure& failure);

struct PickedLyrics {
    bool synced = false;
    std::vector<storage::lyrics::LyricsLine> lines;
};

// The synced text read timed when it has time tags and words; else the plain text, else an
// untagged synced text, read untimed (blank lines kept) when it has words; else nothing.
std::optional<PickedLyrics> pick_lyrics(const std::optional<std::string>& synced,
                                        const std::optional<std::string>& plain);

} // namespace tarnwick::remote::lyrics
