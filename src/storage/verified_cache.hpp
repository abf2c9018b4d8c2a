#pragma once

// Credentials verified once and trusted until anything is committed to the database. A bearer
// token or a Subsonic API key is looked up on every request; the answer changes only when a
// write changes the database (a revocation, a disabled or deleted account, a role change, a
// revoked device), whichever process makes it (the server, the command line, an operator's
// sqlite3), or when the credential's own expiry passes. The cache keeps the verified answers
// under a mark of the database's last commit and answers only while that mark still holds: any
// commit by anyone moves it, and every entry is dropped at once. A track's media source for an
// account (asked by every stream and range) and the artwork an id gives an account (asked by
// every cover) are kept the same way: membership, a disabled account, availability, the
// library's roots and the artwork a row names change only by commits.
//
// The mark is the header of the database's write-ahead-log index (the `-shm` file), which SQLite
// rewrites with every commit before any reader can see it; reading it is a look at shared
// memory, without the read transaction (and its file locks) a query takes. The memory is SQLite's
// own mapping of the index for a connection of ours that stays open beside it, so the index is
// neither deleted nor rebuilt under the mapping.
//
//     if (auto* cache = storage::verified_cache(db)) {
//         if (auto hit = cache->find(kind, digest, now)) { ... }           // no database read
//         const auto before = cache->mark();                                // then the read
//         ... read and verify ...
//         if (before) cache->remember(*before, kind, digest, value, expires_at);
//     }

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/keyed_fifo_locks.hpp"

namespace tarnwick::storage {

class Connection;
class Database;

// The kinds of entry, each with values of its own type: the credentials, and a track's media
// source, the artwork an id names, the search indexes' structure records, the genre list, the
// whole-catalogue lists the Subsonic browsing reads (album artists, album-less songs, stars) and a
// page of a library's track list as its JSON answer, as one account may see them (catalogue data
// that changes only by commits as well), and the daily mixes (the listing, the genres and decades
// it offers, one mix's tracks; kept for the moments of the clock they hold at too,
// catalog/remembered.hpp) and the page of an artist of many albums. The whole answers (from the
// genre list on) are kept as `Lasting` ones, which outlive commits that write none of the tables
// they read; so is a Subsonic account's opened password (held while its account and credential
// rows stand, so that a token with a fresh salt is checked without a read or a decryption), and
// an account's default transcoding profile (asked by every stream without a format).
enum class VerifiedKind : std::uint8_t {
    Bearer,
    SubsonicKey,
    SubsonicToken,
    MediaSource,
    Artwork,
    GenreList,
    AlbumArtists,
    AlbumlessSongs,
    Starred,
    TrackListPage,
    Favorites,
    Ratings,
    Playlists,
    Playlist,
    SyncSnapshot,
    DiskTree,
    FolderTree,
    FolderTracks,
    StarredElement,
    AttentionDuplicates,
    AttentionCandidates,
    AttentionSummary,
    AttentionPage,
    AttentionCredits,
    AlbumNameOrder,
    GenreSongs,
    ListeningCounts,
    SearchResults,
    SearchIndexMarks,
    MixList,
    MixOffers,
    MixTracks,
    ArtistPage,
    SimilarNeighbours,
    SubsonicSecret,
    DefaultProfile,
    // The state kept beside whole answers, carried forward rather than read afresh: the catalogue
    // values of an account's albums and songs (without the reader's marks), the reader's marks
    // of those songs, the starred lists and starred songs' ids, playlist entries, parts of the
    // sync snapshot, the favourites' standing lists, the Subsonic lists' heads, the playlist
    // listing, and the listening statistics' windows.
    StarredAlbumValues,
    StarredAlbumList,
    StarredArtistList,
    StarredSongIds,
    SongValues,
    SongMarks,
    PlaylistEntries,
    SyncSnapshotPart,
    FavoritesStanding,
    SubsonicListHeads,
    PlaylistListing,
    StatisticsWindow
};

// The kind's name, as the operator reads it in the kept answers' statistics; "unknown" for a
// value that names no kind. Every kind has a name of its own (the build fails on a kind the
// names leave out), so the kinds are the values with one.
const char* kind_name(VerifiedKind kind) noexcept;

// Every kind, in the kinds' order: the values `kind_name` names.
std::vector<VerifiedKind> every_verified_kind();

// The SHA-256 digest a credential is stored (and found) by (a Subsonic token by its user name,
// salt and token together); for a media source, the account's
// and the track's 16 bytes side by side; for artwork, the account's 16 bytes and 16 bytes
// hashed from the id text (the value holds the text, compared on every find); for a whole list,
// the account's 16 bytes and a hash of its scope, the library filter (the value holds the scope).
using CredentialDigest = std::array<std::uint8_t, 32>;

class VerifiedCache {
public:
    // The state of the database's commits: two equal marks mean nothing was committed between
    // their readings.
    struct Mark {
        std::array<unsigned char, 48> bytes{};
        bool operator==(const Mark&) const = default;
    };

    // At most this many credentials are remembered; one more forgets them all.
    static constexpr std::size_t capacity = 4096;
    // A whole list (the genre list, the Subsonic browsing lists, a track-list page) can take
    // megabytes at the size of a large catalogue, and its key holds a filter or page the caller
    // chooses: at most this many of one kind are remembered, one more forgets that kind's, so a
    // caller varying its filter cannot pin thousands of them.
    static constexpr std::size_t list_capacity = 16;
    // A Subsonic (user, salt, token) is remembered by all three, and players that draw a new
    // salt for every request make a new one each time: at most this many are remembered, one
    // more forgets that kind's, so they never crowd out the other credentials.
    static constexpr std::size_t token_capacity = 1024;

    // Watches the database file at `path`; nothing when its commits cannot be watched (no such
    // file, not in WAL mode, no index to map).
    static std::unique_ptr<VerifiedCache> open(const std::string& path);
    ~VerifiedCache();
    VerifiedCache(const VerifiedCache&) = delete;
    VerifiedCache& operator=(const VerifiedCache&) = delete;

    // The current mark; nothing while a commit is rewriting it (the two copies SQLite keeps
    // differ), which counts as a change.
    std::optional<Mark> mark() const noexcept;

    // The value remembered for the credential, when nothing was committed since it was verified
    // and `now` is before its expiry; else null.
    std::shared_ptr<const void> find(VerifiedKind kind, const CredentialDigest& digest,
                                     std::int64_t now) const;

    // Remembers a credential verified by a read that began after `before` was taken, valid
    // until `expires_at` (exclusive). Dropped when a commit came in between.
    void remember(const Mark& before, VerifiedKind kind, const CredentialDigest& digest,
                  std::shared_ptr<const void> value, std::int64_t expires_at);

    // Credentials remembered under the current mark (tests).
    std::size_t size() const;

    // The change counters of `tables` (change_counters.hpp), in their order, as of now: read
    // from the database at most once per commit by anyone (while the mark stands they are
    // known), never when `may_read` is false (the I/O side, which must not block). Nothing
    // when a table has no counter (a virtual table, a table unknown to the database) or the
    // counters cannot be read now.
    std::optional<std::vector<std::int64_t>> serials(const std::vector<std::string>& tables,
                                                     bool may_read) const;
    // Every counter, as `serials` finds them (null when they cannot be had).
    using Counters = std::unordered_map<std::string, std::int64_t>;
    std::shared_ptr<const Counters> counters(bool may_read) const;
    // The counters of `tables` in `counters`, in their order; nothing when one has none.
    static std::optional<std::vector<std::int64_t>>
    serials_in(const Counters& counters, const std::vector<std::string>& tables);
    // Inside a read transaction on `conn` that began after `before` was taken: the counters of
    // `before` that still stand once the transaction's view is fixed (its first read fixes it,
    // not its BEGIN; this reads if nothing has yet). A commit that landed between `before` and
    // that read moved its tables' counters, and those tables are left out, so a value kept under
    // them is not taken for what this view holds. Null when the counters cannot be had.
    std::shared_ptr<const Counters> standing_in_view(Connection& conn,
                                                     std::shared_ptr<const Counters> before) const;

    // Whole answers that last beyond commits: each is kept with the tables its read looked at
    // and their counters before the read, and holds while those counters stand, so a commit
    // that writes other tables leaves it standing (an answer kept under no table stands until it
    // is let go). Every kind shares one budget of bytes: past it, the answers used longest ago
    // are let go, whatever their kind. This is the one home of the answers kept beside the
    // database: a kind is a `VerifiedKind` with a name (`kind_name`), and its builder runs
    // through catalog::remembered (or keeps its own carried state through find/keep here).
    struct Lasting {
        std::vector<std::string> tables;
        std::vector<std::int64_t> serials;
        std::shared_ptr<const void> value;
        // What the answer holds in memory, as measured or estimated by its builder.
        std::size_t bytes = 0;
    };
    // The answer kept for the key while its tables are unchanged, else null (`may_read` as for
    // `serials`). An answer found stale is let go.
    std::shared_ptr<const Lasting> find_lasting(VerifiedKind kind, const CredentialDigest& digest,
                                                bool may_read) const;
    // (Const: the store of lasting answers is the cache's own state, kept beside the reads of
    // callers that see the cache as read-only.)
    void keep_lasting(VerifiedKind kind, const CredentialDigest& digest,
                      std::shared_ptr<const Lasting> kept) const;
    // Notes that the answer kept for the key, when it is still `value`, now holds `bytes` (a
    // kept state its builder carried forward in place), and lets go of others past the budget.
    void resize_lasting(VerifiedKind kind, const CredentialDigest& digest, const void* value,
                        std::size_t bytes) const;

    // The budget of all lasting answers together, in bytes (the server's setting; this until
    // it is set). One answer larger than the budget is still kept while it is the latest.
    static constexpr std::size_t default_lasting_budget = std::size_t{256} << 20;
    void set_lasting_budget(std::size_t bytes);
    std::size_t lasting_budget() const;

    // What each kind did since the cache opened: answers found (hits), asked for and not found
    // or found stale (misses), let go for the budget (evictions); and what it holds now. The
    // kinds verified under the mark (credentials, media sources, artwork, the search index's
    // records) count their finds too; what they hold is not counted here.
    struct KindStats {
        VerifiedKind kind{};
        std::uint64_t hits = 0;
        std::uint64_t misses = 0;
        std::uint64_t evictions = 0;
        std::size_t entries = 0;
        std::size_t bytes = 0;
    };
    // The kinds asked for at least once, in the kinds' order.
    std::vector<KindStats> lasting_stats() const;
    // One turn per lasting answer being read (catalog/remembered.cpp), so that callers asking
    // for the same answer at once wait for the first one's read; they live with the answers
    // they guard, and close with the database's pool.
    util::KeyedFifoLocks& reading_turns() noexcept { return reading_turns_; }

private:
    VerifiedCache(std::unique_ptr<Connection> pin, const volatile void* map);

    struct Key {
        VerifiedKind kind;
        CredentialDigest digest;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    struct Entry {
        std::shared_ptr<const void> value;
        std::int64_t expires_at;
    };

    std::unique_ptr<Connection> pin_; // keeps SQLite's mapping of the index, `map_`, alive
    const volatile void* map_;
    // Every request's credential and media source are found here, on every I/O thread at once:
    // finds share the lock, so they never wait for one another.
    mutable std::shared_mutex mutex_;
    Mark mark_; // the mark every entry was verified under
    std::unordered_map<Key, Entry, KeyHash> entries_;

    // The change counters as last read, and the mark they were read after (none: not read).
    mutable std::shared_mutex counters_mutex_;
    mutable std::optional<Mark> counters_mark_;
    mutable std::shared_ptr<const Counters> counters_;
    mutable std::mutex pin_mutex_; // one reader of `pin_` at a time
    struct Slot {
        std::shared_ptr<const Lasting> kept;
        mutable std::atomic<std::uint64_t> used{0}; // the tick of its last use
    };
    struct Counts {
        std::atomic<std::uint64_t> hits{0};
        std::atomic<std::uint64_t> misses{0};
        std::atomic<std::uint64_t> evictions{0};
    };
    // Every value the kinds' type can hold, so a kind added anywhere has its counts.
    static constexpr std::size_t kind_count = std::size_t{1} << (8 * sizeof(VerifiedKind));
    // Lets go of the answers used longest ago, but `spare`'s, while all hold more than the
    // budget (under `lasting_mutex_`); those let go are given to the caller to free outside it.
    void trim_lasting(const Key& spare, std::vector<std::shared_ptr<const Lasting>>& dropped) const;
    void drop_stale(const Key& key, const std::shared_ptr<const Lasting>& stale) const;

    mutable std::shared_mutex lasting_mutex_;
    mutable std::unordered_map<Key, Slot, KeyHash> lasting_;
    mutable std::array<Counts, kind_count> counts_{};
    mutable std::size_t lasting_bytes_ = 0; // under `lasting_mutex_`
    std::atomic<std::size_t> lasting_budget_{default_lasting_budget};
    mutable std::atomic<std::uint64_t> tick_{0};
    util::KeyedFifoLocks reading_turns_;
};

// The cache of `db`'s database, opened with the first call and closed with its pool; null when
// the database's commits cannot be watched (then every check reads the database).
VerifiedCache* verified_cache(const Database& db);
// The same cache as a handle that keeps it open: the application state holds it, sets its
// budget and reports what its kinds keep.
std::shared_ptr<VerifiedCache> shared_verified_cache(const Database& db);

} // namespace tarnwick::storage
