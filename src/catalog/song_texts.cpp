// The songs' texts read straight from the statement's rows, the JSON API's form of a song, and
// the finding and splicing of a song's bytes in an answer's texts.

#include "catalog/songs.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/song_json.hpp"
#include "catalog/song_parts.hpp"
#include "storage/sqlite.hpp"

namespace tarnwick::catalog {

namespace {

// The JSON API's song object: the star and rating members make the first cut, the plays the
// second.
class JsonSongForm final : public SongForm {
public:
    std::string_view key() const noexcept override { return {}; }
    std::size_t cut_count() const noexcept override { return 2; }
    void write_bare(const storage::rows::SongView& song, std::string& out,
                    Cuts& cuts) const override {
        std::string written;
        MarkSpans spans;
        write_song(written, song, spans);
        out.reserve(written.size());
        out.append(written, 0, spans.first_begin);
        cuts[0] = static_cast<std::uint32_t>(out.size());
        out.append(written, spans.first_end, spans.second_begin - spans.first_end);
        cuts[1] = static_cast<std::uint32_t>(out.size());
        out.append(written, spans.second_end);
    }
    void write_marks(std::string& out, const SongMarks& marks, Cuts& ends) const override {
        const std::size_t at = out.size();
        write_first_marks(out, marks.starred_at, marks.user_rating);
        ends[0] = static_cast<std::uint32_t>(out.size() - at);
        write_second_marks(out, marks.play_count, marks.last_played_at);
        ends[1] = static_cast<std::uint32_t>(out.size() - at);
    }
};

} // namespace

const SongForm& json_song_form() {
    static const JsonSongForm form;
    return form;
}

const SongTexts::Place* SongTexts::place_of(const util::Uuid& id) const {
    const auto found = std::lower_bound(
        places.begin(), places.end(), id,
        [](const Place& place, const util::Uuid& wanted) { return place.id.bytes < wanted.bytes; });
    if (found == places.end() || found->id != id) {
        return nullptr;
    }
    return &*found;
}

std::vector<std::uint32_t> SongTexts::places_in_order(std::span<const util::Uuid> ids) const {
    std::vector<std::uint32_t> out;
    out.reserve(ids.size());
    for (const util::Uuid& id : ids) {
        if (const Place* place = place_of(id)) {
            out.push_back(static_cast<std::uint32_t>(place - places.data()));
        }
    }
    return out;
}

std::optional<std::string> SongTexts::find(const util::Uuid& id) const {
    const Place* place = place_of(id);
    if (place == nullptr) {
        return std::nullopt;
    }
    std::string out;
    append(out, static_cast<std::size_t>(place - places.data()));
    return out;
}

void SongTexts::append(std::string& out, std::size_t k) const {
    const Place& place = places[k];
    const std::string_view own = std::string_view(text).substr(place.at, place.length);
    if (place.bare.empty()) {
        out.append(own);
        return;
    }
    std::size_t from = 0;
    std::size_t own_from = 0;
    for (std::size_t c = 0; c < place.cut_count; ++c) {
        out.append(place.bare.substr(from, place.cuts[c] - from));
        out.append(own.substr(own_from, place.ends[c] - own_from));
        from = place.cuts[c];
        own_from = place.ends[c];
    }
    out.append(place.bare.substr(from));
    out.append(own.substr(own_from));
}

std::size_t SongTexts::bytes() const noexcept {
    std::size_t total = text.size();
    for (const Place& place : places) {
        total += place.bare.size();
    }
    return total;
}

SongTexts load_song_texts(storage::Connection& conn, std::span<const util::Uuid> track_ids,
                          const util::Uuid& account) {
    SongTexts out;
    if (track_ids.empty()) {
        return out;
    }
    // The lists first, so that each row is written as the statement gives it.
    const SongRelations lists = song_relations(conn, track_ids, account);
    catalog::guarded([&] {
        auto stmt = conn.cached(load_sql());
        stmt.bind(1, account.to_string()).bind(2, catalog::id_array(track_ids));
        std::optional<storage::rows::SongColumns> columns;
        storage::rows::SongScratch scratch;
        out.places.reserve(track_ids.size());
        for (storage::Row row : stmt.rows()) {
            if (!columns) {
                columns = storage::rows::SongColumns::of(row);
            }
            storage::rows::SongView song = storage::rows::song_view(row, *columns, scratch);
            lists.point(song);
            const std::size_t at = out.text.size();
            write_song(out.text, song);
            SongTexts::Place place;
            place.id = song.id;
            place.at = at;
            place.length = out.text.size() - at;
            place.duration_ms = song.duration_ms;
            out.places.push_back(place);
        }
    });
    std::sort(out.places.begin(), out.places.end(),
              [](const SongTexts::Place& a, const SongTexts::Place& b) {
                  return a.id.bytes < b.id.bytes;
              });
    return out;
}

} // namespace tarnwick::catalog
