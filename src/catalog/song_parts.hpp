#pragma once

// The pieces of the song reads that their files share (song_sql.cpp builds the statements' texts,
// each described where it is built; songs.cpp loads songs by id, song_lists.cpp reads the lists
// and their counts, random_songs.cpp draws, song_texts.cpp and kept_song_texts.cpp write the
// songs' texts): not for use outside this folder.

#include <array>
#include <string>
#include <string_view>

#include "catalog/browse.hpp"

namespace tarnwick::catalog {

// The song rows of the listed ids (?2, a JSON array) that the account (?1) sees.
const std::string& load_sql();

// The statements that choose a page's ids, one per ordering and then the descending by-year
// one; and those that count what each ordering lists.
std::array<std::string, 12> page_keys();
std::array<std::string, 11> count_keys();

// The song rows of a page in the ordering's order, and the pages with forms of their own: a
// random page past the first, the songs of a genre collected and sorted, and the title order's
// slice of listed ids.
const std::string& song_page_sql(ListOrdering ordering, bool descending_years);
const std::string& random_past_offset_sql();
const std::string& genre_collecting_sql();
const std::string& titled_songs_sql();

// One bucket of the frequent songs (equal play counts): collected and sorted, walked in title
// order, and counted.
const std::string& bucket_collecting_sql();
const std::string& bucket_walking_sql();
const std::string& bucket_count_sql();

// The songs of a genre by the file's title, in its walking or its collecting form.
const std::string& by_genre_sql(bool walk);

// The random draws: how many songs the account sees, a song drawn by row number (for a random
// page, and for random songs with their conditions), and the draw by sorting (the song rows, or
// the ids alone).
const std::string& visible_count_sql();
const std::string& page_draw_sql();
const std::string& random_draw_sql(bool with_genre);
const std::string& random_sql(bool with_genre);
const std::string& random_ids_sql(bool with_genre);

// The highest row number of a track (0 without any): how far a draw by row number reaches, and
// the size of the library that the choice between two forms of a read weighs.
inline constexpr std::string_view kTrackRows = "SELECT COALESCE(MAX(rowid), 0) FROM track";

} // namespace tarnwick::catalog
