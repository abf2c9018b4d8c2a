#include "remote/lyrics/lrclib_answers.hpp"

#include "core/hashing.hpp"
#include "core/names.hpp"
#include "util/text.hpp"
#include "json/reader.hpp"

#include <cmath>

namespace tarnwick::remote::lyrics {

namespace {

bool blank(const std::optional<std::string>& text) {
    return !text || util::trim(*text).empty();
}

template <typename T, typename Read>
void read_member(json::Reader& reader, std::optional<T>& slot, bool& seen, Read&& read) {
    if (seen) {
        reader.data_error("duplicate field");
    }
    seen = true;
    if (reader.peek_significant() == 'n') {
        reader.read_literal("null");
        return;
    }
    slot = read();
}

LrclibAnswer read_answer(json::Reader& reader) {
    LrclibAnswer answer;
    bool seen[4] = {false, false, false, false};
    int depth = 0;
    if (reader.peek_significant() != '{') {
        reader.data_error("expected an object");
    }
    if (!reader.open(depth, '}')) {
        return answer;
    }
    do {
        if (reader.peek_significant() != '"') {
            reader.syntax_at_next("expected a member name");
        }
        const std::string name = reader.read_string();
        reader.read_colon();
        const auto next = reader.peek_significant();
        if (name == "instrumental") {
            read_member(reader, answer.instrumental, seen[0], [&] {
                if (next != 't' && next != 'f') {
                    reader.data_error("expected a boolean");
                }
                const bool value = next == 't';
                reader.read_literal(value ? "true" : "false");
                return value;
            });
        } else if (name == "plainLyrics" || name == "syncedLyrics") {
            const bool plain = name == "plainLyrics";
            read_member(reader, plain ? answer.plainLyrics : answer.syncedLyrics,
                        seen[plain ? 1 : 2], [&] {
                            if (next != '"') {
                                reader.data_error("expected a string");
                            }
                            return reader.read_string();
                        });
        } else if (name == "duration") {
            read_member(reader, answer.duration, seen[3], [&] {
                if (next != '-' && !(next && *next >= '0' && *next <= '9')) {
                    reader.data_error("expected a number");
                }
                return reader.number_value(reader.read_number());
            });
        } else {
            reader.skip_value(depth);
        }
    } while (reader.next_in('}'));
    return answer;
}

} // namespace

std::int64_t rounded_seconds(std::int64_t duration_ms) noexcept {
    const std::int64_t ms = std::max<std::int64_t>(duration_ms, 0);
    // Half up without overflow near the largest value.
    return ms / 1000 + (ms % 1000 >= 500 ? 1 : 0);
}

std::optional<std::string> lookup_key(const LyricsQuery& query) {
    const std::string artist = core::scanner::canonical_name(query.artist);
    const std::string title = core::scanner::canonical_name(query.title);
    if (artist.empty() || title.empty()) {
        return std::nullopt;
    }
    const std::int64_t seconds = rounded_seconds(query.duration_ms);
    if (seconds == 0) {
        return std::nullopt;
    }
    const std::string album =
        query.album ? core::scanner::canonical_name(*query.album) : std::string();
    std::string bytes;
    bytes.reserve(artist.size() + title.size() + album.size() + 24);
    bytes.append(artist).push_back('\0');
    bytes.append(title).push_back('\0');
    bytes.append(album).push_back('\0');
    bytes.append(std::to_string(seconds));
    return core::extract::hash_bytes(bytes);
}

std::optional<LrclibAnswer> decode_answer(std::string_view body) {
    try {
        json::Reader reader(body);
        LrclibAnswer answer = read_answer(reader);
        if (reader.peek_significant()) {
            return std::nullopt; // something after the object
        }
        return answer;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

Verdict classify_answer(const LrclibAnswer& answer, std::int64_t duration_ms) {
    if (answer.duration) {
        const double asked = static_cast<double>(duration_ms) / 1000.0;
        if (!std::isfinite(*answer.duration) || std::fabs(*answer.duration - asked) > 2.0) {
            return {};
        }
    }
    if (answer.instrumental.value_or(false)) {
        return {storage::metadata::LyricsLookupOutcome::Instrumental, std::nullopt, std::nullopt};
    }
    Verdict verdict;
    if (!blank(answer.syncedLyrics)) {
        verdict.synced = answer.syncedLyrics;
    }
    if (!blank(answer.plainLyrics)) {
        verdict.plain = answer.plainLyrics;
    }
    if (verdict.synced || verdict.plain) {
        verdict.outcome = storage::metadata::LyricsLookupOutcome::Hit;
    }
    return verdict;
}

std::string_view outcome_text(storage::metadata::LyricsLookupOutcome outcome) noexcept {
    switch (outcome) {
    case storage::metadata::LyricsLookupOutcome::Hit:
        return "hit";
    case storage::metadata::LyricsLookupOutcome::Instrumental:
        return "instrumental";
    case storage::metadata::LyricsLookupOutcome::Miss:
        break;
    }
    return "miss";
}

std::string display_text(const LyricsLookupFailure& failure) {
    using Kind = LyricsLookupFailure::Kind;
    switch (failure.kind) {
    case Kind::TimedOut:
        return "timed out";
    case Kind::Transport:
        return "transport failure";
    case Kind::Status:
        return "answered HTTP " + std::to_string(failure.status);
    case Kind::TooLarge:
        return "answer over the size ceiling";
    case Kind::NotUnderstood:
        break;
    }
    return "answer not understood";
}

std::optional<PickedLyrics> pick_lyrics(const std::optional<std::string>& synced,
                                        const std::optional<std::string>& plain) {
    const bool tagged = synced && storage::lyrics::has_time_tags(*synced);
    if (tagged) {
        auto lines = storage::lyrics::parse_lines(*synced, true);
        if (storage::lyrics::has_words(lines)) {
            return PickedLyrics{true, std::move(lines)};
        }
    }
    for (const auto* candidate : {&plain, tagged ? nullptr : &synced}) {
        if (!candidate || !*candidate) {
            continue;
        }
        auto lines = storage::lyrics::parse_lines(**candidate, false);
        if (storage::lyrics::has_words(lines)) {
            return PickedLyrics{false, std::move(lines)};
        }
    }
    return std::nullopt;
}

} // namespace tarnwick::remote::lyrics
