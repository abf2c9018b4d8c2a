#include "services/discovery/search.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "storage/catalog/search_text.hpp"
#include "storage/deferred_indexes.hpp"
#include "storage/sqlite.hpp"
#include "storage/verified_cache.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::discovery {

namespace {

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 500;

// The number of matching tracks from which a list is found by walking its name order rather
// than from the matches: a walk passes over the rows that do not match, the other way sorts
// every match. A list's statement is chosen by how many tracks match; both answer the same rows.
constexpr std::int64_t kManyMatches = 4096;

// How the page of a song or album list is found.
enum class Way {
    Everything, // no text condition: the name order walked
    Walked,     // many matches: the name order walked, each row tested against the matches
    FromMatches // few matches: the matching rows found first, then sorted
};

// One search's matching tracks, by rowid, read once into the search's memory: the full-text
// index's rows carry their track's rowid (every writer of the index and boot's check keep it
// so), so a match names its track without reading the index's stored columns. The rowids are
// gathered by an aggregate into the set bound as parameter 1, which saves a return to the caller
// per match; the set is bound as a pointer, typed, so that no other value can pass for it.
constexpr std::string_view kMatchedRowids =
    "SELECT search_collect(?1, rowid) FROM track_fts WHERE track_fts MATCH ?2";

// The same for the artists' index, whose rows carry their artist's rowid the same way.
constexpr std::string_view kMatchedArtistRowids =
    "SELECT search_collect(?1, rowid) FROM artist_fts WHERE artist_fts MATCH ?2";

// The structure record of each index (the record at its fixed key 10), the mark its matches are
// kept under.
constexpr std::string_view kTrackIndexMark = "SELECT block FROM track_fts_data WHERE id=10";
constexpr std::string_view kArtistIndexMark = "SELECT block FROM artist_fts_data WHERE id=10";

// Both indexes' structure records, as read in one transaction. Empty when an index has none.
struct IndexMarks {
    std::string tracks;
    std::string artists;
    bool operator==(const IndexMarks&) const = default;
    bool complete() const noexcept { return !tracks.empty() && !artists.empty(); }
};

std::string index_mark(storage::Connection& conn, std::string_view sql) {
    std::string mark;
    auto stmt = conn.cached(sql);
    if (stmt.step()) {
        const auto block = stmt.row().blob(0);
        mark.assign(reinterpret_cast<const char*>(block.data()), block.size());
    }
    return mark;
}

IndexMarks index_marks(storage::Connection& conn) {
    IndexMarks marks;
    marks.tracks = index_mark(conn, kTrackIndexMark);
    marks.artists = index_mark(conn, kArtistIndexMark);
    return marks;
}

// The records as of now, without a read while nothing was committed since they were last read
// (the database's commit mark, storage/verified_cache.hpp): a search whose answer is remembered
// then takes no connection at all, where a pool's new connection (its settings, its schema, its
// counting triggers) cost more than the whole kept answer.
IndexMarks current_marks(const storage::Database& db) {
    auto* cache = storage::verified_cache(db);
    const storage::CredentialDigest key{}; // one entry per database
    if (cache != nullptr) {
        if (auto known = cache->find(storage::VerifiedKind::SearchIndexMarks, key, 0)) {
            return *static_cast<const IndexMarks*>(known.get());
        }
    }
    const auto before = cache != nullptr ? cache->mark() : std::nullopt;
    IndexMarks marks = catalog::guarded([&] {
        auto conn = db.acquire();
        const storage::ReadTransaction records(*conn);
        return index_marks(*conn);
    });
    if (before) {
        cache->remember(*before, storage::VerifiedKind::SearchIndexMarks, key,
                        std::make_shared<const IndexMarks>(marks),
                        std::numeric_limits<std::int64_t>::max());
    }
    return marks;
}

// A walked list tests each row it passes with `search_matched(<set>, rowid)`. Holding the matches
// in a table of the connection instead cost one b-tree insert per match, which for a common word
// was most of the search.
constexpr const char* kMatchSetType = "tarnwick.search.matches";

// The matching rowids as one bit per rowid (a track's or an artist's rowid: small, dense
// numbers), grown as they come: a test is one bit, and a letter's 200,000 matches take 25 KB.
// Kept as a sorted list of every match, the list was reallocated as it grew past the sizes the
// allocator maps apart from its heap, and each of those mappings (and its release) held the
// process's memory map against every other thread's page faults: sixteen searches at once
// queued on it. A rowid beyond what a bitmap should hold (negative, or past kBitmapRowids) is
// kept in a short sorted list beside it.
class MatchSet {
public:
    void add(std::int64_t rowid) {
        if (rowid >= 0 && rowid < kBitmapRowids) {
            const auto word = static_cast<std::size_t>(rowid >> 6);
            if (word >= bits_.size()) {
                bits_.resize(std::max(word + 1, 2 * bits_.size()));
            }
            const std::uint64_t bit = std::uint64_t{1} << (rowid & 63);
            count_ += (bits_[word] & bit) == 0 ? 1 : 0;
            bits_[word] |= bit;
            return;
        }
        others_.push_back(rowid);
    }

    // After the last add: the list beside the bitmap sorted and counted once, and both held in
    // no more memory than they need (a connection may keep them).
    void finish() {
        std::sort(others_.begin(), others_.end());
        others_.erase(std::unique(others_.begin(), others_.end()), others_.end());
        bits_.shrink_to_fit();
        others_.shrink_to_fit();
    }

    bool contains(std::int64_t rowid) const {
        if (rowid >= 0 && rowid < kBitmapRowids) {
            const auto word = static_cast<std::size_t>(rowid >> 6);
            return word < bits_.size() && (bits_[word] >> (rowid & 63) & 1) != 0;
        }
        return std::binary_search(others_.begin(), others_.end(), rowid);
    }

    std::int64_t size() const { return count_ + std::ssize(others_); }

    // What it holds in memory.
    std::size_t bytes() const {
        return (bits_.capacity() + others_.capacity()) * sizeof(std::uint64_t);
    }

    // Each match once, ascending.
    template <class Visit>
    void each(Visit&& visit) const {
        auto other = others_.begin();
        for (; other != others_.end() && *other < 0; ++other) {
            visit(*other);
        }
        for (std::size_t word = 0; word < bits_.size(); ++word) {
            for (std::uint64_t rest = bits_[word]; rest != 0; rest &= rest - 1) {
                visit(static_cast<std::int64_t>(word * 64 + std::countr_zero(rest)));
            }
        }
        for (; other != others_.end(); ++other) {
            visit(*other);
        }
    }

private:
    static constexpr std::int64_t kBitmapRowids = std::int64_t{1} << 24; // 2 MB of bits at most
    std::vector<std::uint64_t> bits_;
    std::int64_t count_ = 0;
    std::vector<std::int64_t> others_;
};

MatchSet* bound_set(sqlite3_context* context, sqlite3_value* value) {
    auto* set = static_cast<MatchSet*>(sqlite3_value_pointer(value, kMatchSetType));
    if (set == nullptr) {
        sqlite3_result_error(context, "no match set bound", -1);
    }
    return set;
}

void collect_step(sqlite3_context* context, int, sqlite3_value** argv) {
    if (MatchSet* set = bound_set(context, argv[0])) {
        try {
            set->add(sqlite3_value_int64(argv[1]));
        } catch (const std::bad_alloc&) {
            sqlite3_result_error_nomem(context);
        }
    }
}

void collect_final(sqlite3_context* context) {
    sqlite3_result_null(context);
}

void matched(sqlite3_context* context, int, sqlite3_value** argv) {
    if (const MatchSet* set = bound_set(context, argv[0])) {
        sqlite3_result_int(context, set->contains(sqlite3_value_int64(argv[1])) ? 1 : 0);
    }
}

// The matches a connection keeps of its latest searches, each under the structure record of the
// index it was read from. The full-text index rewrites that record (its list of segments and a
// count of the pages it ever wrote, which only grows) with every commit that changes the index,
// whoever writes it and however: an insert, a delete or an update of indexed text each flush a
// new segment, and a merge replaces segments. So an equal record says the index is the one the
// matches were read from, and they are its matches still; what the rows matched are now is
// read afresh by the statements, which never read the index. (No writer empties the index by
// its 'delete-all' or 'rebuild' commands, which would start the count again, and no index is
// in secure-delete mode, which edits segments in place.) A letter's or a common word's
// matches are then read once per connection and change of the index, not on every keystroke
// of every client; the read of a record is one row by its key.
//
// Kept per connection, so that no lock is taken to use them and they go when the connection
// closes (the pool closes idle ones). At most kKeptPerIndex expressions per index, and
// kKeptBytes in all (a letter's matches among 200,000 tracks take 25 KB); the one used longest
// ago goes first.
struct Matches {
    MatchSet set;
    std::string listed; // as a JSON array (ascending), when few
};

enum class Index { Tracks, Artists };

class KeptMatches {
public:
    explicit KeptMatches(sqlite3* handle) : handle_(handle) {}

    sqlite3* handle() const noexcept { return handle_; }

    std::shared_ptr<const Matches> find(Index index, std::string_view expression,
                                        std::string_view mark) {
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->index == index && it->expression == expression) {
                if (it->mark != mark) {
                    bytes_ -= it->bytes;
                    kept_.erase(it);
                    return nullptr;
                }
                std::rotate(kept_.begin(), it, it + 1); // the latest used first
                return kept_.front().matches;
            }
        }
        return nullptr;
    }

    void keep(Index index, std::string expression, std::string mark,
              std::shared_ptr<const Matches> matches) {
        const std::size_t bytes =
            matches->set.bytes() + matches->listed.size() + expression.size() + mark.size();
        if (bytes > kKeptBytes) {
            return;
        }
        kept_.insert(kept_.begin(), Entry{index, std::move(expression), std::move(mark),
                                          std::move(matches), bytes});
        bytes_ += bytes;
        std::ptrdiff_t same_index = 0;
        for (auto it = kept_.begin(); it != kept_.end();) {
            same_index += it->index == index ? 1 : 0;
            if (it->index == index && same_index > kKeptPerIndex) {
                bytes_ -= it->bytes;
                it = kept_.erase(it);
                continue;
            }
            ++it;
        }
        while (bytes_ > kKeptBytes && kept_.size() > 1) { // the oldest first, never the new one
            bytes_ -= kept_.back().bytes;
            kept_.pop_back();
        }
    }

private:
    static constexpr std::ptrdiff_t kKeptPerIndex = 8;
    static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
    struct Entry {
        Index index;
        std::string expression;
        std::string mark;
        std::shared_ptr<const Matches> matches;
        std::size_t bytes;
    };
    sqlite3* handle_;
    std::vector<Entry> kept_; // the latest used first
    std::size_t bytes_ = 0;
};

// The connections the functions are registered on, each with what it keeps. Registering them
// again would expire every statement the connection holds in its cache, so each connection gets
// them once; the kept matches are the user data of a function, whose destructor runs when its
// connection closes, forgets the handle (whose address a later connection may take) and frees
// them. The registry is the one way to reach a connection's user data outside a call of its
// function, so it is kept beside the functions rather than in a state of the application.
struct Registered {
    std::mutex mutex;
    std::unordered_map<sqlite3*, KeptMatches*> handles;
};

// Made on first use: a search may run while other translation units are still being
// initialised (a benchmark's set-up does).
Registered& registered() {
    static Registered instance;
    return instance;
}

void forget_connection(void* data) {
    auto* kept = static_cast<KeptMatches*>(data);
    {
        Registered& known = registered();
        const std::lock_guard lock(known.mutex);
        const auto it = known.handles.find(kept->handle());
        if (it != known.handles.end() && it->second == kept) {
            known.handles.erase(it);
        }
    }
    delete kept;
}

// The connection's kept matches, its functions registered first when they are not yet.
KeptMatches& register_functions(storage::Connection& conn) {
    sqlite3* handle = conn.handle();
    Registered& known = registered();
    {
        const std::lock_guard lock(known.mutex);
        if (const auto it = known.handles.find(handle); it != known.handles.end()) {
            return *it->second;
        }
    }
    // Registered without the lock held: SQLite runs a replaced or refused function's destructor
    // inside the call, and the destructor takes the lock. Only the thread holding the connection
    // registers on it.
    conn.check(sqlite3_create_function_v2(handle, "search_collect", 2,
                                          SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr,
                                          collect_step, collect_final, nullptr));
    auto* kept = new KeptMatches(handle);
    // On failure SQLite has run the destructor, which freed `kept`.
    conn.check(sqlite3_create_function_v2(handle, "search_matched", 2,
                                          SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                          kept, matched, nullptr, nullptr, forget_connection));
    const std::lock_guard lock(known.mutex);
    known.handles[handle] = kept;
    return *kept;
}

// The two ways a row's track is tested against the matches: by the function over the set (the
// name order walked), or as a list the matching rows are reached from (the matches lead). Both
// read parameter 4.
constexpr std::string_view kWalkedTest = "search_matched(?4, %)";
constexpr std::string_view kLeadingList = "% IN (SELECT value FROM json_each(?4))";

std::string tested(std::string_view form, std::string_view rowid) {
    std::string text(form);
    text.replace(text.find('%'), 1, rowid);
    return text;
}

// Each list's statement: a page is chosen first from the rows' ids and order keys alone, and
// the projection (the caller's play counts among its columns) computed for that page's rows
// only, in the same order. The account is parameter 1, the library filter 2 and 3, then the
// limit and the offset.
std::string page_first(std::string_view keys, std::string_view order, std::string projection,
                       std::string_view id) {
    return "WITH page AS MATERIALIZED (" + std::string(keys) + std::string(order) +
           " LIMIT ? OFFSET ?) " + projection + " AND " + std::string(id) +
           " IN (SELECT id FROM page)" + std::string(order);
}

const std::string& songs_sql(Way way) {
    // Songs are ordered by the title stored from the file, not the corrected one they show.
    static const std::string order = " ORDER BY t.title COLLATE NOCASE, t.id";
    static const std::string visible = " WHERE " + std::string(catalog::kVisibleToFirst.view()) +
                                       " AND (?2 IS NULL OR t.library_id IN (SELECT value FROM "
                                       "json_each(?3)))";
    // The name order's index holds every column the walk tests.
    static const std::string walked =
        "SELECT t.id FROM track t INDEXED BY track_song_title_page_idx " +
        std::string(catalog::kMemberJoin.view()) + visible;
    // The matches lead: CROSS JOIN keeps the track first, reached by rowid.
    static const std::string from_matches = "SELECT t.id FROM track t " +
                                            std::string(catalog::kMemberCrossJoin.view()) +
                                            visible + " AND " + tested(kLeadingList, "t.rowid");
    // In the projection a unary plus keeps the planner from walking every available track to
    // find the page's.
    static const std::string projection = std::string(catalog::kSongProjection) + " WHERE " +
                                          std::string(catalog::kVisibleToFirstSteered.view());
    static const std::string statements[] = {
        page_first(walked, order, projection, "t.id"),
        page_first(walked + " AND " + tested(kWalkedTest, "t.rowid"), order, projection, "t.id"),
        page_first(from_matches, order, projection, "t.id"),
    };
    return statements[static_cast<int>(way)];
}

const std::string& albums_sql(Way way) {
    static const std::string order = " ORDER BY al.title COLLATE NOCASE, al.id";
    static const std::string visible =
        " WHERE m.user_id=?1 AND " + std::string(catalog::kAlbumHasAvailableTrack.view()) +
        " AND (?2 IS NULL OR al.library_id IN (SELECT value FROM json_each(?3)))";
    static const std::string walked = "SELECT al.id FROM album al INDEXED BY album_name_list_idx " +
                                      std::string(catalog::kAlbumMemberJoin.view()) + visible;
    static const std::string keys =
        "SELECT al.id FROM album al " + std::string(catalog::kAlbumMemberJoin.view()) + visible;
    static const std::string projection = [] {
        std::string text(catalog::kAlbumProjection);
        text.replace(text.rfind('?'), 1, "?1");
        return text;
    }();
    // An album is found through the text of its available tracks: walking the names, each
    // album's own tracks are tested; from few matches, the matching tracks give their albums.
    static const std::string statements[] = {
        page_first(walked, order, projection, "al.id"),
        page_first(walked +
                       " AND EXISTS (SELECT 1 FROM track ts WHERE ts.album_id=al.id AND "
                       "ts.is_available=1 AND " +
                       tested(kWalkedTest, "ts.rowid") + ")",
                   order, projection, "al.id"),
        page_first(keys +
                       " AND al.id IN (SELECT ts.album_id FROM track ts WHERE ts.is_available=1 "
                       "AND ts.album_id IS NOT NULL AND " +
                       tested(kLeadingList, "ts.rowid") + ")",
                   order, projection, "al.id"),
    };
    return statements[static_cast<int>(way)];
}

// An artist is found by name whether or not any of its tracks is available. The page is chosen
// from the names before the projection (roles, album counts, portraits) is computed. From few
// matches the matching artists lead, listed by rowid (CROSS JOIN keeps the artist first, reached
// by rowid; joined the other way, every artist of the account's libraries was read and tested,
// none matching or not); once they are many, the artists are walked and each tested against the
// set of matching rows by its own rowid, so no stored column of the index is read (reading each
// match's artist id from the index read every matching row).
const std::string& artists_sql(Way way) {
    static const std::string visible =
        " ON m.library_id=ar.library_id WHERE m.user_id=?1 AND (?2 IS NULL OR ar.library_id IN "
        "(SELECT value FROM json_each(?3)))";
    static const std::string keys = "SELECT ar.id FROM artist ar JOIN library_member m" + visible;
    static const std::string from_matches =
        "SELECT ar.id FROM artist ar CROSS JOIN library_member m" + visible;
    static const std::string order = " ORDER BY ar.name COLLATE NOCASE, ar.id";
    static const std::string projection = [] {
        std::string text(catalog::kArtistProjection);
        text.replace(text.rfind('?'), 1, "?1");
        return text;
    }();
    static const std::string statements[] = {
        page_first(keys, order, projection, "ar.id"),
        page_first(keys + " AND " + tested(kWalkedTest, "ar.rowid"), order, projection, "ar.id"),
        page_first(from_matches + " AND " + tested(kLeadingList, "ar.rowid"), order, projection,
                   "ar.id"),
    };
    return statements[static_cast<int>(way)];
}

std::int64_t list_offset(const std::optional<std::int64_t>& own,
                         const std::optional<std::int64_t>& shared) {
    const std::int64_t value = own.value_or(shared.value_or(0));
    if (value < 0) {
        throw util::ServiceError::invalid();
    }
    return value;
}

// A search's answer is remembered (catalog/remembered.hpp) while the tables its statements read
// stand and both indexes are as their records were when it was read: sixteen clients typing the
// same letter then share one read, and each later one, while nothing is committed, reads
// nothing. Only answers of at most this many items in all are kept (the default windows of the
// JSON search; the web client asks for 20 a list, Subsonic clients mostly for 20 to 50).
constexpr std::int64_t kKeptItems = 300;

// Everything the answer depends on besides the tables: the expression, the library filter, the
// three windows, and the indexes' records (the texts the caller or the index chose, each after
// its length).
std::string search_scope(const std::string& expression, const std::optional<std::string>& filter,
                         const SearchPages& pages, const IndexMarks& marks) {
    std::string scope = std::to_string(expression.size()) + ':' + expression + '\n';
    scope += catalog::filter_scope(filter);
    for (const SearchPage* page : {&pages.artists, &pages.albums, &pages.songs}) {
        scope += '\n' + std::to_string(page->offset) + ' ' + std::to_string(page->limit);
    }
    for (const std::string* mark : {&marks.tracks, &marks.artists}) {
        scope += '\n' + std::to_string(mark->size()) + ':';
        scope += *mark;
    }
    return scope;
}

void check_page(const SearchPage& page) {
    if (page.limit < 1 || page.limit > kMaxLimit || page.offset < 0) {
        throw util::ServiceError::invalid();
    }
}

// The three lists' statements, with the match expression or without any, all on one connection
// in one read transaction, so that the lists and the matches they are tested against are of one
// state of the catalogue. With `expected` marks (a read whose answer is to be remembered under
// them), what it reads of the indexes is left out of the tables it counts as read when the
// indexes' records in its transaction are those marks: the scope the answer is kept under holds
// them, so the indexes' state is named there. When they differ, the index reads are counted, and
// an answer that read a table without a change counter is not kept.
class ListReader {
public:
    ListReader(const storage::Database& db, const util::Uuid& account,
               std::span<const util::Uuid> library_ids,
               const std::optional<std::string>& expression, const IndexMarks* expected = nullptr)
        : account_(account), account_text_(account.to_string()),
          filter_(catalog::library_filter(library_ids)), expression_(expression),
          conn_(catalog::guarded([&] { return db.acquire(); })) {
        catalog::guarded([&] {
            if (expression_) {
                kept_ = &register_functions(*conn_);
            }
            read_.emplace(*conn_);
            if (expression_) {
                storage::TablesRead index_reads;
                marks_ = index_marks(*conn_);
                behind_marks_ = expected != nullptr && marks_.complete() && marks_ == *expected;
                if (behind_marks_) {
                    index_reads.forget();
                }
            }
            way_ = read_matches();
        });
    }

    std::vector<storage::rows::SongItem> songs(const SearchPage& page) {
        return with_relations<storage::rows::SongItem>(songs_sql(way_), page,
                                                       storage::rows::collect_song_items,
                                                       catalog::attach_song_relations);
    }
    std::vector<storage::rows::AlbumItem> albums(const SearchPage& page) {
        return with_relations<storage::rows::AlbumItem>(albums_sql(way_), page,
                                                        storage::rows::collect_album_items,
                                                        catalog::attach_album_relations);
    }
    std::vector<storage::rows::ArtistItem> artists(const SearchPage& page) {
        return catalog::guarded([&] {
            const Way way = artist_way();
            auto stmt = conn_->cached(artists_sql(way));
            bind(stmt, page, way, artist_matches_.get());
            return storage::rows::collect_artist_items(stmt);
        });
    }

private:
    // Reads the matches and answers how the song and album pages are found: by walking the
    // name order once the matches are many, else from the matches, listed as JSON.
    Way read_matches() {
        if (!expression_) {
            return Way::Everything;
        }
        matches_ = matches_in(Index::Tracks);
        return way_of(*matches_);
    }

    // How the artists' page is found: the matching artist rows are read on first use, as the
    // tracks' are (the artists come last in a search).
    Way artist_way() {
        if (!expression_) {
            return Way::Everything;
        }
        if (!artist_matches_) {
            artist_matches_ = matches_in(Index::Artists);
        }
        return way_of(*artist_matches_);
    }

    static Way way_of(const Matches& matches) {
        return matches.set.size() >= kManyMatches ? Way::Walked : Way::FromMatches;
    }

    // The expression's matches in the index: those the connection keeps while the index is as
    // they were read from, else read now (and kept).
    std::shared_ptr<const Matches> matches_in(Index index) {
        const std::string& mark = index == Index::Tracks ? marks_.tracks : marks_.artists;
        if (!mark.empty()) {
            if (auto found = kept_->find(index, *expression_, mark)) {
                return found;
            }
        }
        auto read = std::make_shared<Matches>();
        {
            storage::TablesRead index_reads;
            auto stmt =
                conn_->cached(index == Index::Tracks ? kMatchedRowids : kMatchedArtistRowids);
            conn_->check(
                sqlite3_bind_pointer(stmt.handle(), 1, &read->set, kMatchSetType, nullptr));
            stmt.bind(2, *expression_);
            stmt.run();
            if (behind_marks_) {
                index_reads.forget();
            }
        }
        read->set.finish();
        if (way_of(*read) == Way::FromMatches) {
            read->listed = "[";
            read->set.each([&](std::int64_t rowid) {
                read->listed += read->listed.size() > 1 ? "," : "";
                read->listed += std::to_string(rowid);
            });
            read->listed += ']';
        }
        if (!mark.empty()) {
            kept_->keep(index, *expression_, mark, read);
        }
        return read;
    }

    template <class T>
    std::vector<T> with_relations(const std::string& sql, const SearchPage& page,
                                  std::vector<T> (*collect)(storage::Statement&),
                                  void (*attach)(storage::Connection&, std::span<T>,
                                                 const util::Uuid&)) {
        return catalog::guarded([&] {
            std::vector<T> items;
            {
                auto stmt = conn_->cached(storage::without_deferred_indexes(*conn_, sql));
                bind(stmt, page, way_, matches_.get());
                items = collect(stmt);
            }
            if (!items.empty()) {
                attach(*conn_, items, account_);
            }
            return items;
        });
    }

    // The account and the library filter; a walked list's set of matches, which it tests rows
    // against, or the listed matches the matching rows are found from; then the window.
    void bind(storage::Statement& stmt, const SearchPage& page, Way way, const Matches* matches) {
        stmt.bind(1, account_text_).bind(2, filter_).bind(3, filter_);
        int next = 4;
        if (way == Way::Walked) {
            // Only read through the pointer: the functions that test it take it as const.
            conn_->check(sqlite3_bind_pointer(stmt.handle(), next++,
                                              const_cast<MatchSet*>(&matches->set), kMatchSetType,
                                              nullptr));
        } else if (way == Way::FromMatches) {
            stmt.bind(next++, matches->listed);
        }
        stmt.bind(next, page.limit);
        stmt.bind(next + 1, page.offset);
    }

    const util::Uuid& account_;
    std::string account_text_;
    std::optional<std::string> filter_;
    const std::optional<std::string>& expression_;
    storage::PooledConnection conn_;
    KeptMatches* kept_ = nullptr; // the connection's, with an expression
    std::optional<storage::ReadTransaction> read_;
    IndexMarks marks_;          // as this transaction sees them, with an expression
    bool behind_marks_ = false; // they are the expected ones: the index reads go uncounted
    Way way_ = Way::Everything;
    std::shared_ptr<const Matches> matches_;        // the tracks', with an expression
    std::shared_ptr<const Matches> artist_matches_; // once read
};

} // namespace

SearchResult catalog_search(const storage::Database& db, const util::Uuid& account,
                            std::string_view text, std::span<const util::Uuid> library_ids,
                            const SearchPaging& paging) {
    const std::int64_t limit = paging.limit.value_or(kDefaultLimit);
    const std::int64_t artist_offset = list_offset(paging.artist_offset, paging.offset);
    if (limit < 1 || limit > kMaxLimit) {
        throw util::ServiceError::invalid();
    }
    const std::int64_t album_offset = list_offset(paging.album_offset, paging.offset);
    const std::int64_t song_offset = list_offset(paging.song_offset, paging.offset);
    return full_text_search(db, account, text, library_ids,
                            {.artists = {artist_offset, limit},
                             .albums = {album_offset, limit},
                             .songs = {song_offset, limit}});
}

SearchResult full_text_search(const storage::Database& db, const util::Uuid& account,
                              std::string_view text, std::span<const util::Uuid> library_ids,
                              const SearchPages& pages) {
    check_page(pages.artists);
    check_page(pages.albums);
    check_page(pages.songs);
    SearchResult result;
    const auto expression = storage::catalog::match_expression(text);
    if (!expression) {
        return result;
    }
    const auto read = [&](const IndexMarks* expected) {
        ListReader reader(db, account, library_ids, expression, expected);
        SearchResult lists;
        lists.songs = reader.songs(pages.songs);
        lists.albums = reader.albums(pages.albums);
        lists.artists = reader.artists(pages.artists);
        return lists;
    };
    if (pages.artists.limit + pages.albums.limit + pages.songs.limit > kKeptItems) {
        return read(nullptr);
    }
    // The records first: they are part of the scope the answer is kept under, and the read that
    // makes the answer checks that its transaction sees them still.
    const IndexMarks marks = current_marks(db);
    if (!marks.complete()) {
        return read(nullptr);
    }
    const auto kept = catalog::remembered<SearchResult>(
        db, storage::VerifiedKind::SearchResults, account,
        search_scope(*expression, catalog::library_filter(library_ids), pages, marks),
        [&] { return read(&marks); });
    return *kept;
}

SearchResult list_everything(const storage::Database& db, const util::Uuid& account,
                             std::span<const util::Uuid> library_ids, const SearchPages& pages) {
    check_page(pages.artists);
    check_page(pages.albums);
    check_page(pages.songs);
    const std::optional<std::string> no_expression;
    ListReader reader(db, account, library_ids, no_expression);
    SearchResult result;
    result.artists = reader.artists(pages.artists);
    result.albums = reader.albums(pages.albums);
    result.songs = reader.songs(pages.songs);
    return result;
}

} // namespace tarnwick::services::discovery
