#pragma once

// The JSON form of a song, written from its view (storage/rows/song_view.hpp): the one writer
// of a song's members, for a kept `SongItem` and for a statement's row alike, so an answer
// written straight from the rows and one written from kept songs are the same bytes. Members
// in a fixed order, absent values null.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "storage/rows/song_view.hpp"
#include "json/writer.hpp"

namespace tarnwick::catalog {

inline constexpr std::size_t song_members = 44;

// The members without the braces, for bodies that carry them first (track details, quality
// and attention entries).
void write_song_members(json::Object& object, const storage::rows::SongView& song);

// One object.
void write_song(std::string& out, const storage::rows::SongView& song);

// Where the reading account's own marks on the song lie in its object as `write_song` writes
// it, in bytes from the object's start: the star and rating (`,"starred_at":…,"user_rating":…`)
// from `first_begin` to `first_end`, the plays (`,"play_count":…,"last_played_at":…`) from
// `second_begin` to `second_end`. The rest of the object is the catalogue's alone.
struct MarkSpans {
    std::size_t first_begin = 0;
    std::size_t first_end = 0;
    std::size_t second_begin = 0;
    std::size_t second_end = 0;
};
void write_song(std::string& out, const storage::rows::SongView& song, MarkSpans& spans);

// The marks' members as they stand inside the object (each pair after other members, so led by
// a comma): the same bytes `write_song` writes in the spans above.
void write_first_marks(std::string& out, const std::optional<std::int64_t>& starred_at,
                       const std::optional<std::int64_t>& user_rating);
void write_second_marks(std::string& out, std::int64_t play_count,
                        const std::optional<std::int64_t>& last_played_at);

void write_artist_ref(std::string& out, const storage::rows::ArtistRef& artist);
void write_contributor(std::string& out, const storage::rows::Contributor& contributor);
void write_clip(std::string& out, std::string_view format, std::int64_t byte_size);

} // namespace tarnwick::catalog
