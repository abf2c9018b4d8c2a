#pragma once

// The JSON form of a song, written from its view (storage/rows/song_view.hpp): the one writer
// of a song's members, for a kept `SongItem` and for a statement's row alike, so an answer
// written straight from the rows and one written from kept songs are the same bytes. Members
// in a fixed order, absent values null.

#include <cstddef>
#include <string>

#include "json/writer.hpp"
#include "storage/rows/song_view.hpp"

namespace tarnwick::catalog::song_json {

inline constexpr std::size_t song_members = 44;

// The members without the braces, for bodies that carry them first (track details, quality
// and attention entries).
void write_members(json::json_out::Object& object, const storage::SongView& song);

// One object.
void write_song(std::string& out, const storage::SongView& song);

void write_artist_ref(std::string& out, const storage::ArtistRef& artist);
void write_contributor(std::string& out, const storage::Contributor& contributor);
void write_clip(std::string& out, std::string_view format, std::int64_t byte_size);

} // namespace tarnwick::catalog::song_json
