#pragma once

// The song projection and the song queries: songs by id, random songs, the songs of a genre,
// the genre list and the lyrics of one song. Everything here only reads, for one account:
// a song is visible when its track is available and the account is a member of its library.
// Failures are `ServiceError`s (Database for a statement, row or pool failure).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/song_view.hpp"
#include "storage/rows/track_rows.hpp"
#include "storage/verified_cache.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// The one text every song statement starts with; each statement adds its own WHERE clause,
// which always begins with a visibility piece (catalog/visibility.hpp). Rows decode with
// `SongItem::from_row`. Shown values take the track's corrections; filters and orders use the
// file's own columns (t.title, t.year, ...).
extern const std::string_view kSongProjection;

// Random songs take between 1 and this many songs.
inline constexpr std::int64_t kMaxRandomSongs = 500;

// Runs a statement built on the song projection on a pooled connection and decodes its rows,
// gives that connection back, then attaches the relations on a second one (so a pool of one
// connection serves the whole read). The songs keep the statement's order.
std::vector<storage::rows::SongItem>
query_songs(const storage::Database& db, const util::Uuid& account, const std::string& sql,
            const std::function<void(storage::Statement&)>& bind);

// The songs of the ids, in request order on the given connection: an id asked twice is
// answered twice, an id the account cannot see is left out. An empty list runs no statement.
std::vector<storage::rows::SongItem> load_songs(storage::Connection& conn,
                                                std::span<const util::Uuid> track_ids,
                                                const util::Uuid& account);
// The songs of the ids the account can see, each once however often it is asked for, in the
// order the statement finds them (for callers that find each song by its id, and so need not
// have thousands of large rows moved into the asked order). An empty list runs no statement.
std::vector<storage::rows::SongItem> load_distinct_songs(storage::Connection& conn,
                                                         std::span<const util::Uuid> track_ids,
                                                         const util::Uuid& account);
// The reader's own marks on a song: its star, its rating and its plays.
struct SongMarks {
    std::optional<std::int64_t> starred_at;
    std::optional<std::int64_t> user_rating;
    std::int64_t play_count = 0;
    std::optional<std::int64_t> last_played_at;
};

// One answer form of a song's text, for the texts kept apart from the reader's marks: the song
// written without its marks, cut where they go (at most `kMaxCuts` places), and the marks'
// bytes for each cut. The JSON API's song object is `json_song_form()`; the Subsonic elements
// are their writers' forms.
class SongForm {
public:
    static constexpr std::size_t kMaxCuts = 3;
    using Cuts = std::array<std::uint32_t, kMaxCuts>;
    virtual ~SongForm() = default;
    // Tells this form's kept texts from every other form's (empty for the JSON API's).
    virtual std::string_view key() const noexcept = 0;
    virtual std::size_t cut_count() const noexcept = 0;
    // The song without the reader's marks into the empty `out`; `cuts` gets where each cut's
    // marks go in it, in ascending order.
    virtual void write_bare(const storage::rows::SongView& song, std::string& out,
                            Cuts& cuts) const = 0;
    // The marks of each cut one after another, appended; `ends[c]` gets where cut c's end,
    // counted from the size `out` had before.
    virtual void write_marks(std::string& out, const SongMarks& marks, Cuts& ends) const = 0;
};
const SongForm& json_song_form();

// The JSON objects of the songs `load_distinct_songs` loads, written straight from the
// statement's rows (no song kept as an item): the same bytes as each loaded song's JSON form
// (catalog/song_json.hpp), found by id. A song is either written whole into `text`, or (kept
// apart from the reader's marks) its kept text with the marks `text` holds for it spliced in
// where they go, so that an answer copies each kept text once, straight into itself. Read in
// another form (`SongForm`), the texts are that form's.
struct SongTexts {
    struct Place {
        util::Uuid id;
        // The song's bytes in `text`: its whole object, or only its marks when `bare` is set.
        std::size_t at = 0;
        std::size_t length = 0;
        // A kept song's text without the reader's marks; the marks of cut c go in at `cuts[c]`
        // and end at `ends[c]` of the song's own bytes.
        std::string_view bare;
        SongForm::Cuts cuts{};
        SongForm::Cuts ends{};
        std::uint8_t cut_count = 0;
        // The song's length, for answers that sum their songs' durations.
        std::int64_t duration_ms = 0;
    };
    std::string text;
    std::vector<Place> places;                     // by id bytes
    std::vector<std::shared_ptr<const void>> held; // what the `bare` texts lie in

    // The place of the song, or nothing for an id the account cannot see.
    const Place* place_of(const util::Uuid& id) const;
    // The indexes into `places` of the ids the account sees, in the ids' order (an id asked
    // twice is answered twice).
    std::vector<std::uint32_t> places_in_order(std::span<const util::Uuid> ids) const;
    // The text of the song, or nothing for an id the account cannot see.
    std::optional<std::string> find(const util::Uuid& id) const;
    // Appends the text of `places[k]`; its length is `length_of(k)`.
    void append(std::string& out, std::size_t k) const;
    std::size_t length_of(std::size_t k) const noexcept {
        return places[k].bare.size() + places[k].length;
    }
    // The bytes of every song's text together.
    std::size_t bytes() const noexcept;
    std::size_t size() const noexcept { return places.size(); }
};
SongTexts load_song_texts(storage::Connection& conn, std::span<const util::Uuid> track_ids,
                          const util::Uuid& account);
// The same texts, each song's catalogue part kept per account and form apart from the account's
// own marks on it (its star, rating and plays, read afresh every time) while the change counters
// of the tables it was read from stand: a star, a rating or a play report leaves the kept songs
// of a long list standing, and only their marks are read again. Songs read inside a transaction
// of the caller's are kept only when it gives the counters it took before that transaction began
// (`counters_before`); else its view may be older than the counters now. Without a verified
// cache nothing is kept; without `keep_fresh` nothing read now is kept either, songs or marks (a
// random draw's, which would fill the keep with songs seldom asked for again), but kept ones are
// taken.
SongTexts
load_song_texts(const storage::Database& db, storage::Connection& conn,
                std::span<const util::Uuid> track_ids, const util::Uuid& account,
                std::shared_ptr<const storage::VerifiedCache::Counters> counters_before = nullptr,
                const SongForm& form = json_song_form(), bool keep_fresh = true);

// As `load_songs`, but NotFound unless every requested id (repeats counted) was loaded.
std::vector<storage::rows::SongItem> load_songs_exact(storage::Connection& conn,
                                                      std::span<const util::Uuid> track_ids,
                                                      const util::Uuid& account);
// `load_songs_exact` on a pooled connection.
std::vector<storage::rows::SongItem> songs_by_ids(const storage::Database& db,
                                                  std::span<const util::Uuid> track_ids,
                                                  const util::Uuid& account);

// A uniform random sample of the visible songs. `count` must lie in 1..500 (Invalid before any
// statement otherwise). The genre matches by canonical name; the year bounds filter on the
// file's year, reversed bounds are swapped, and once a bound is given songs without a year no
// longer qualify. An empty `library_ids` means every library of the account.
std::vector<storage::rows::SongItem>
random_songs(const storage::Database& db, std::span<const util::Uuid> library_ids,
             const util::Uuid& account, const std::optional<std::string>& genre, std::int64_t count,
             std::optional<std::int64_t> from_year, std::optional<std::int64_t> to_year);

// The same sample as texts in `form`, with the order it was drawn in: `order[i]` indexes
// `texts.places`. The draw is fresh; a drawn song's kept text (`load_song_texts`) is taken, and
// none read for the draw is kept.
struct DrawnSongTexts {
    SongTexts texts;
    std::vector<std::uint32_t> order;
};
DrawnSongTexts random_song_texts(const storage::Database& db,
                                 std::span<const util::Uuid> library_ids, const util::Uuid& account,
                                 const std::optional<std::string>& genre, std::int64_t count,
                                 std::optional<std::int64_t> from_year,
                                 std::optional<std::int64_t> to_year,
                                 const SongForm& form = json_song_form());

// One page of the songs of a genre (by canonical name), by the file's title under NOCASE, then
// id. Limit and offset are bound as given (a negative limit means no limit).
std::vector<storage::rows::SongItem> songs_by_genre(const storage::Database& db,
                                                    std::span<const util::Uuid> library_ids,
                                                    const util::Uuid& account,
                                                    std::string_view genre, std::int64_t offset,
                                                    std::int64_t limit);

// One entry per canonical genre name across the account's (selected) libraries, named by the
// smallest stored name in byte order, ordered by that name under NOCASE; genres without an
// available track are left out. Remembered per account and filter until the next commit to the
// database (the verified cache's mark), so a repeated read costs nothing.
std::vector<storage::rows::GenreItem> list_genres(const storage::Database& db,
                                                  std::span<const util::Uuid> library_ids,
                                                  const util::Uuid& account);

// The remote lyrics lookup asked when a track has no non-blank stored sheet: one sheet, or
// nothing when none is found; it may throw a `ServiceError`.
using RemoteLyrics = std::function<std::optional<storage::rows::StructuredLyrics>(
    const storage::Database& db, const util::Uuid& account, const util::Uuid& track)>;

// The lookup used until the remote one is wired in: it never finds anything.
std::optional<storage::rows::StructuredLyrics>
no_remote_lyrics(const storage::Database& db, const util::Uuid& account, const util::Uuid& track);

// The stored lyrics sheets of a visible track (NotFound otherwise), titled with the file's
// title. When no sheet has a non-blank line, the remote lookup is asked; a sheet it finds
// replaces the local ones, nothing keeps them, and its failure is the call's.
storage::rows::LyricsList song_lyrics(const storage::Database& db, const util::Uuid& account,
                                      const util::Uuid& track,
                                      const RemoteLyrics& remote = no_remote_lyrics);

} // namespace tarnwick::catalog
