#include "library/extract/tag_values.hpp"

#include "catalog/credit_tags.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarnwick::library::extract {
namespace {

namespace key = core::extract::item_key;

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return out;
}

// The first run of characters that are not Unicode white space.
std::string_view first_word(std::string_view text) {
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t here = pos;
        const bool space = util::is_white_space(util::next_char(text, pos));
        if (!space && start == std::string_view::npos) {
            start = here;
        } else if (space && start != std::string_view::npos) {
            return text.substr(start, here - start);
        }
    }
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::optional<std::int64_t> bpm_from(const core::extract::Tag& tag, std::string_view kind) {
    const auto text = core::extract::trimmed_text(core::extract::first_item(tag, kind));
    if (!text) {
        return std::nullopt;
    }
    const std::string_view whole = *text;
    const auto value = core::extract::signed_number(whole.substr(0, whole.find_first_of(",.")));
    if (value && *value > 0) {
        return value;
    }
    return std::nullopt;
}

std::optional<std::string> first_trimmed(const core::extract::Tag& tag, std::string_view kind) {
    return core::extract::trimmed_text(core::extract::first_item(tag, kind));
}

} // namespace

std::optional<double> first_number(const core::extract::Tag& tag, std::string_view key) {
    const std::string* text = core::extract::text_of(core::extract::first_item(tag, key));
    if (!text) {
        return std::nullopt;
    }
    std::string_view word = first_word(*text);
    if (word.size() > 1 && word.front() == '+' && word[1] != '-' && word[1] != '+') {
        word.remove_prefix(1); // from_chars takes no plus sign
    }
    if (word.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> all_texts(const core::extract::Tag& tag, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& item : tag.items) {
        if (item.key != key) {
            continue;
        }
        if (const auto* value = std::get_if<std::string>(&item.value)) {
            if (auto trimmed = util::trimmed_non_empty(*value)) {
                out.push_back(std::move(*trimmed));
            }
        }
    }
    return out;
}

std::optional<std::string> joined_texts(const core::extract::Tag& tag, std::string_view key) {
    const auto values = all_texts(tag, key);
    if (values.empty()) {
        return std::nullopt;
    }
    std::string joined;
    for (const auto& value : values) {
        if (!joined.empty()) {
            joined += "; ";
        }
        joined += value;
    }
    return joined;
}

std::optional<std::string> first_text(const core::extract::Tag& tag, std::string_view key) {
    if (const std::string* text = core::extract::text_of(core::extract::first_item(tag, key))) {
        return *text;
    }
    return std::nullopt;
}

std::optional<std::int64_t> position_number(std::string_view text) {
    return core::extract::unsigned_number(text);
}

std::optional<std::int64_t> leading_year(std::string_view text) {
    text = util::trim(text);
    if (text.size() < 4 || !all_digits(text.substr(0, 4)) ||
        (text.size() > 4 && text[4] >= '0' && text[4] <= '9')) {
        return std::nullopt;
    }
    return (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
}

std::optional<std::int64_t> bpm_value(const core::extract::Tag& tag) {
    if (const auto value = bpm_from(tag, key::integer_bpm)) {
        return value;
    }
    // The integer item decides only when it holds a usable text; otherwise the BPM item.
    if (first_trimmed(tag, key::integer_bpm)) {
        return std::nullopt;
    }
    return bpm_from(tag, key::bpm);
}

std::optional<std::string> advisory_status(const core::extract::Tag& tag) {
    const auto text = first_trimmed(tag, key::advisory);
    if (!text) {
        return std::nullopt;
    }
    const std::string lower = ascii_lower(*text);
    if (lower == "1" || lower == "true" || lower == "explicit") {
        return "explicit";
    }
    if (lower == "2" || lower == "clean" || lower == "edited") {
        return "clean";
    }
    return std::nullopt;
}

std::vector<catalog::RoleCredit> role_credits(const core::extract::Tag& tag) {
    using storage::catalog::CreditRole;
    auto composers = all_texts(tag, key::composer);
    auto writers = all_texts(tag, key::writer);
    composers.insert(composers.end(), writers.begin(), writers.end());
    std::vector<catalog::RoleCredit> out;
    const auto add = [&](CreditRole role, std::vector<std::string> names) {
        if (!names.empty()) {
            out.push_back({role, std::move(names)});
        }
    };
    add(CreditRole::Composer, std::move(composers));
    add(CreditRole::Lyricist, all_texts(tag, key::lyricist));
    add(CreditRole::Conductor, all_texts(tag, key::conductor));
    add(CreditRole::Arranger, all_texts(tag, key::arranger));
    add(CreditRole::Producer, all_texts(tag, key::producer));
    add(CreditRole::Director, all_texts(tag, key::director));
    add(CreditRole::Engineer, all_texts(tag, key::engineer));
    add(CreditRole::Mixer, all_texts(tag, key::mixer));
    add(CreditRole::Remixer, all_texts(tag, key::remixer));
    add(CreditRole::DjMixer, all_texts(tag, key::dj_mixer));
    return out;
}

void fill_tag_fields(catalog::ExtractedTrack& track, const core::extract::Tag& tag) {
    track.album_title = first_text(tag, key::album);
    if (const auto date = first_text(tag, key::recording_date)) {
        track.year = leading_year(*date);
    } else if (const auto year = first_text(tag, key::year)) {
        track.year = leading_year(*year);
    }
    if (const auto number = first_text(tag, key::track_number)) {
        track.track_number = position_number(*number);
    }
    if (const auto number = first_text(tag, key::disc_number)) {
        track.disc_number = position_number(*number);
    }
    track.musicbrainz_recording_id = first_trimmed(tag, key::musicbrainz_recording_id);
    track.musicbrainz_release_id = first_trimmed(tag, key::musicbrainz_release_id);
    track.musicbrainz_artist_id = first_trimmed(tag, key::musicbrainz_artist_id);
    track.replay_gain_track_gain = first_number(tag, key::track_gain);
    track.replay_gain_track_peak = first_number(tag, key::track_peak);
    track.replay_gain_album_gain = first_number(tag, key::album_gain);
    track.replay_gain_album_peak = first_number(tag, key::album_peak);
    track.bpm = bpm_value(tag);
    track.sort_title = first_trimmed(tag, key::title_sort);
    track.sort_album = first_trimmed(tag, key::album_sort);
    track.comment = first_trimmed(tag, key::comment);
    track.isrc = first_trimmed(tag, key::isrc);
    track.moods = first_trimmed(tag, key::mood);
    track.explicit_status = advisory_status(tag);
    track.disc_subtitle = first_trimmed(tag, key::disc_subtitle);
    // Several items of one kind are each a value: joined by the separator the credit splitter
    // cuts at, so that every artist becomes a credit and every genre a genre.
    const auto artist_items = all_texts(tag, key::artist);
    track.artist =
        artist_items.size() > 1 ? joined_texts(tag, key::artist) : first_text(tag, key::artist);
    track.first_artist.reset();
    if (artist_items.size() > 1) {
        track.first_artist = first_text(tag, key::artist);
    }
    track.artists = all_texts(tag, key::artists);
    track.album_artist = core::extract::album_artist_text(tag);
    track.album_artists = all_texts(tag, key::album_artists);
    track.role_credits = role_credits(tag);
    track.performers.clear();
    for (const auto& value : all_texts(tag, key::performer)) {
        auto [instrument, names] = catalog::split_performer(value);
        track.performers.push_back({std::move(instrument), std::move(names)});
    }
    track.artist_sort = first_trimmed(tag, key::artist_sort);
    track.album_artist_sort = first_trimmed(tag, key::album_artist_sort);
    track.is_compilation = core::extract::compilation_flag(tag);
    track.genre = all_texts(tag, key::genre).size() > 1 ? joined_texts(tag, key::genre)
                                                        : first_text(tag, key::genre);
    track.original_release_date = first_trimmed(tag, key::original_date);
    track.release_date = first_trimmed(tag, key::release_date);
    if (!track.release_date) {
        track.release_date = first_trimmed(tag, key::recording_date);
    }
    track.release_types = joined_texts(tag, key::release_type);
    track.record_labels = joined_texts(tag, key::label);
    if (!track.record_labels) {
        track.record_labels = joined_texts(tag, key::publisher);
    }
}

} // namespace tarnwick::library::extract
