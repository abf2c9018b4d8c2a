#include "storage/verified_cache.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include <sqlite3.h>

#include "storage/sqlite.hpp"

namespace tarnwick::storage {

namespace {

// The index header SQLite keeps twice at the start of the `-shm` file: 48 bytes, the second
// copy right after the first. A writer rewrites the second, then the first; a reader that finds
// both equal has a whole header.
constexpr std::size_t header_size = 48;
// SQLite maps the index in pieces of this size; the header lies in the first.
constexpr int index_piece_size = 32768;

bool in_wal_mode(Connection& connection) {
    auto stmt = connection.prepare("PRAGMA journal_mode");
    return stmt.scalar_text() == "wal";
}

bool is_whole_list(VerifiedKind kind) {
    switch (kind) {
    case VerifiedKind::GenreList:
    case VerifiedKind::AlbumArtists:
    case VerifiedKind::AlbumlessSongs:
    case VerifiedKind::Starred:
    case VerifiedKind::TrackListPage:
    case VerifiedKind::Favorites:
    case VerifiedKind::Ratings:
    case VerifiedKind::Playlists:
    case VerifiedKind::Playlist:
    case VerifiedKind::SyncSnapshot:
    case VerifiedKind::DiskTree:
    case VerifiedKind::FolderTree:
    case VerifiedKind::FolderTracks:
    case VerifiedKind::StarredElement:
    case VerifiedKind::AttentionDuplicates:
    case VerifiedKind::AttentionCandidates:
    case VerifiedKind::AttentionSummary:
    case VerifiedKind::AttentionPage:
    case VerifiedKind::AttentionCredits:
    case VerifiedKind::AlbumNameOrder:
    case VerifiedKind::GenreSongs:
    case VerifiedKind::ListeningCounts:
    case VerifiedKind::SearchResults:
    case VerifiedKind::MixList:
    case VerifiedKind::MixOffers:
    case VerifiedKind::MixTracks:
    case VerifiedKind::ArtistPage:
    case VerifiedKind::SimilarNeighbours:
    case VerifiedKind::SubsonicSecret:
    case VerifiedKind::DefaultProfile:
    case VerifiedKind::StarredAlbumValues:
    case VerifiedKind::StarredAlbumList:
    case VerifiedKind::StarredArtistList:
    case VerifiedKind::StarredSongIds:
    case VerifiedKind::SongValues:
    case VerifiedKind::SongMarks:
    case VerifiedKind::PlaylistEntries:
    case VerifiedKind::SyncSnapshotPart:
    case VerifiedKind::FavoritesStanding:
    case VerifiedKind::SubsonicListHeads:
    case VerifiedKind::PlaylistListing:
    case VerifiedKind::StatisticsWindow:
        return true;
    case VerifiedKind::Bearer:
    case VerifiedKind::SubsonicKey:
    case VerifiedKind::SubsonicToken:
    case VerifiedKind::MediaSource:
    case VerifiedKind::Artwork:
    case VerifiedKind::SearchIndexMarks:
        return false;
    }
    return false;
}

} // namespace

std::size_t VerifiedCache::KeyHash::operator()(const Key& key) const noexcept {
    // A credential's digest is uniformly random, but the other kinds start with an account's
    // bytes, shared by every entry of that account: all of the digest is folded in, so one
    // listener's tracks and covers do not share a bucket.
    std::uint64_t value = static_cast<std::uint64_t>(key.kind);
    for (std::size_t at = 0; at < key.digest.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, key.digest.data() + at, sizeof(word));
        value = (value ^ word) * 0x9E3779B97F4A7C15ull;
    }
    return static_cast<std::size_t>(value ^ (value >> 29));
}

VerifiedCache::VerifiedCache(std::unique_ptr<Connection> pin, const volatile void* map)
    : pin_(std::move(pin)), map_(map) {}

VerifiedCache::~VerifiedCache() = default;

std::unique_ptr<VerifiedCache> VerifiedCache::open(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.starts_with("file:")) {
        return nullptr;
    }
    std::unique_ptr<Connection> pin;
    try {
        pin = std::make_unique<Connection>(path, OpenOptions{false, true});
        pin->set_busy_timeout(5000);
        // A first read opens the log and its index, which this connection then keeps open.
        pin->exec("SELECT count(*) FROM sqlite_master");
        if (!in_wal_mode(*pin)) {
            return nullptr;
        }
    } catch (const Error&) {
        return nullptr;
    }
    // The index is reached through SQLite's own mapping of it, never by opening the file here:
    // closing any descriptor of a file drops every lock this process holds on it, SQLite's
    // included, and the next process to open the database would then take the index for
    // abandoned and truncate it under every reader.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(pin->handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) !=
            SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
        file->pMethods->xShmMap == nullptr) {
        return nullptr;
    }
    void volatile* map = nullptr;
    if (file->pMethods->xShmMap(file, 0, index_piece_size, 0, &map) != SQLITE_OK ||
        map == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<VerifiedCache>(new VerifiedCache(std::move(pin), map));
}

std::optional<VerifiedCache::Mark> VerifiedCache::mark() const noexcept {
    // Read a word at a time (every request that carries a credential reads it): the mapping
    // is page-aligned, so both copies lie on word boundaries.
    constexpr std::size_t words = header_size / sizeof(std::uint64_t);
    const auto* header = static_cast<const volatile std::uint64_t*>(map_);
    std::array<std::uint64_t, words> first{};
    std::array<std::uint64_t, words> second{};
    for (std::size_t i = 0; i < words; ++i) {
        first[i] = header[i];
    }
    // The first copy is written last: read it first, then the second.
    std::atomic_thread_fence(std::memory_order_acquire);
    for (std::size_t i = 0; i < words; ++i) {
        second[i] = header[words + i];
    }
    if (first != second) {
        return std::nullopt;
    }
    Mark mark;
    std::memcpy(mark.bytes.data(), first.data(), header_size);
    return mark;
}

std::shared_ptr<const void> VerifiedCache::find(VerifiedKind kind, const CredentialDigest& digest,
                                                std::int64_t now) const {
    auto& counts = counts_[static_cast<std::size_t>(kind)];
    const auto current = mark();
    if (!current) {
        counts.misses.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    std::shared_lock lock(mutex_);
    if (*current != mark_) {
        counts.misses.fetch_add(1, std::memory_order_relaxed);
        return nullptr; // committed since: the next verified read starts the cache again
    }
    const auto it = entries_.find(Key{kind, digest});
    if (it == entries_.end() || now >= it->second.expires_at) {
        counts.misses.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    counts.hits.fetch_add(1, std::memory_order_relaxed);
    return it->second.value;
}

void VerifiedCache::remember(const Mark& before, VerifiedKind kind, const CredentialDigest& digest,
                             std::shared_ptr<const void> value, std::int64_t expires_at) {
    // The read began after `before`; if the mark still holds, nothing was committed while it
    // ran, so its answer is the database's answer now.
    const auto current = mark();
    if (!current || *current != before) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (mark_ != before) {
        entries_.clear();
        mark_ = before;
    }
    if (entries_.size() >= capacity) {
        entries_.clear();
    }
    const std::size_t kind_capacity = is_whole_list(kind)                   ? list_capacity
                                      : kind == VerifiedKind::SubsonicToken ? token_capacity
                                                                            : 0;
    if (kind_capacity > 0 && !entries_.contains(Key{kind, digest})) {
        const auto of_kind = [kind](const auto& entry) { return entry.first.kind == kind; };
        if (static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), of_kind)) >=
            kind_capacity) {
            std::erase_if(entries_, of_kind);
        }
    }
    entries_.insert_or_assign(Key{kind, digest}, Entry{std::move(value), expires_at});
}

std::optional<std::vector<std::int64_t>>
VerifiedCache::serials_in(const Counters& counters, const std::vector<std::string>& tables) {
    std::vector<std::int64_t> out;
    out.reserve(tables.size());
    for (const auto& table : tables) {
        const auto it = counters.find(table);
        if (it == counters.end()) {
            return std::nullopt;
        }
        out.push_back(it->second);
    }
    return out;
}

std::shared_ptr<const VerifiedCache::Counters>
VerifiedCache::standing_in_view(Connection& conn, std::shared_ptr<const Counters> before) const {
    if (!before) {
        return nullptr;
    }
    // Through SQLite's own call, as the counters are read: the schema table is no table a
    // remembered answer read (TablesRead). Reading it fixes the view when nothing has yet.
    if (sqlite3_exec(conn.handle(), "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        return nullptr;
    }
    const auto now = counters(true);
    if (!now) {
        return nullptr;
    }
    if (*now == *before) {
        return before;
    }
    auto standing = std::make_shared<Counters>();
    for (const auto& [table, serial] : *before) {
        if (const auto at = now->find(table); at != now->end() && at->second == serial) {
            standing->emplace(table, serial);
        }
    }
    return standing;
}

std::optional<std::vector<std::int64_t>>
VerifiedCache::serials(const std::vector<std::string>& tables, bool may_read) const {
    const auto all = counters(may_read);
    if (!all) {
        return std::nullopt;
    }
    return serials_in(*all, tables);
}

std::shared_ptr<const VerifiedCache::Counters> VerifiedCache::counters(bool may_read) const {
    const auto known = [&]() -> std::shared_ptr<const Counters> {
        const auto now = mark();
        std::shared_lock lock(counters_mutex_);
        return now && counters_mark_ && *now == *counters_mark_ ? counters_ : nullptr;
    };
    if (auto answer = known()) {
        return answer;
    }
    if (!may_read) {
        return nullptr;
    }
    std::lock_guard turn(pin_mutex_);
    if (auto answer = known()) {
        return answer; // read by the caller ahead in line
    }
    // Taken before the read: counters read after a commit are never kept under an older mark
    // that a later look could still match.
    const auto before = mark();
    auto fresh = std::make_shared<Counters>();
    // Read through SQLite's own calls: a read of the counters is no table a remembered answer
    // read (TablesRead).
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(pin_->handle(), "SELECT name, serial FROM table_change", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr; // no counters yet (an older schema)
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        fresh->emplace(name != nullptr ? name : "", sqlite3_column_int64(stmt, 1));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        return nullptr; // busy, or the file went away
    }
    if (before) {
        std::unique_lock lock(counters_mutex_);
        counters_ = fresh;
        counters_mark_ = before;
    }
    return fresh;
}

namespace {

// What the store itself holds for each answer beside the answer's own bytes: the key, its slot
// in the map, the names and counters of its tables.
std::size_t overhead_of(const VerifiedCache::Lasting& kept) {
    std::size_t bytes = 128 + kept.serials.size() * sizeof(std::int64_t);
    for (const auto& table : kept.tables) {
        bytes += sizeof(std::string) + table.size();
    }
    return bytes;
}

} // namespace

std::shared_ptr<const VerifiedCache::Lasting>
VerifiedCache::find_lasting(VerifiedKind kind, const CredentialDigest& digest,
                            bool may_read) const {
    auto& counts = counts_[static_cast<std::size_t>(kind)];
    std::shared_ptr<const Lasting> found;
    {
        std::shared_lock lock(lasting_mutex_);
        const auto it = lasting_.find(Key{kind, digest});
        if (it == lasting_.end()) {
            counts.misses.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
        found = it->second.kept;
        it->second.used.store(tick_.fetch_add(1, std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
    }
    if (found->tables.empty()) {
        counts.hits.fetch_add(1, std::memory_order_relaxed);
        return found; // kept under no table: it stands until it is let go
    }
    const auto now = serials(found->tables, may_read);
    if (now && *now == found->serials) {
        counts.hits.fetch_add(1, std::memory_order_relaxed);
        return found;
    }
    counts.misses.fetch_add(1, std::memory_order_relaxed);
    if (now) {
        drop_stale(Key{kind, digest}, found); // a table it read moved: it never holds again
    }
    return nullptr;
}

void VerifiedCache::drop_stale(const Key& key, const std::shared_ptr<const Lasting>& stale) const {
    std::shared_ptr<const Lasting> dropped;
    std::unique_lock lock(lasting_mutex_);
    const auto it = lasting_.find(key);
    if (it == lasting_.end() || it->second.kept != stale) {
        return; // replaced meanwhile
    }
    lasting_bytes_ -= stale->bytes + overhead_of(*stale);
    dropped = std::move(it->second.kept);
    lasting_.erase(it);
}

void VerifiedCache::trim_lasting(const Key& spare,
                                 std::vector<std::shared_ptr<const Lasting>>& dropped) const {
    const std::size_t budget = lasting_budget_.load(std::memory_order_relaxed);
    while (lasting_bytes_ > budget) {
        auto oldest = lasting_.end();
        std::uint64_t oldest_use = 0;
        for (auto it = lasting_.begin(); it != lasting_.end(); ++it) {
            if (it->first == spare) {
                continue;
            }
            const auto use = it->second.used.load(std::memory_order_relaxed);
            if (oldest == lasting_.end() || use < oldest_use) {
                oldest = it;
                oldest_use = use;
            }
        }
        if (oldest == lasting_.end()) {
            return; // the latest alone is over the budget: it stays while it is the latest
        }
        counts_[static_cast<std::size_t>(oldest->first.kind)].evictions.fetch_add(
            1, std::memory_order_relaxed);
        lasting_bytes_ -= oldest->second.kept->bytes + overhead_of(*oldest->second.kept);
        dropped.push_back(std::move(oldest->second.kept));
        lasting_.erase(oldest);
    }
}

void VerifiedCache::keep_lasting(VerifiedKind kind, const CredentialDigest& digest,
                                 std::shared_ptr<const Lasting> kept) const {
    std::vector<std::shared_ptr<const Lasting>> dropped; // freed outside the lock
    const Key key{kind, digest};
    std::unique_lock lock(lasting_mutex_);
    auto& slot = lasting_[key];
    if (slot.kept) {
        lasting_bytes_ -= slot.kept->bytes + overhead_of(*slot.kept);
        dropped.push_back(std::move(slot.kept));
    }
    lasting_bytes_ += kept->bytes + overhead_of(*kept);
    slot.kept = std::move(kept);
    slot.used.store(tick_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    trim_lasting(key, dropped);
}

void VerifiedCache::resize_lasting(VerifiedKind kind, const CredentialDigest& digest,
                                   const void* value, std::size_t bytes) const {
    std::vector<std::shared_ptr<const Lasting>> dropped;
    const Key key{kind, digest};
    std::unique_lock lock(lasting_mutex_);
    const auto it = lasting_.find(key);
    if (it == lasting_.end() || it->second.kept->value.get() != value) {
        return; // let go meanwhile
    }
    auto resized = std::make_shared<Lasting>(*it->second.kept);
    lasting_bytes_ = lasting_bytes_ - resized->bytes + bytes;
    resized->bytes = bytes;
    dropped.push_back(std::exchange(it->second.kept, std::move(resized)));
    it->second.used.store(tick_.fetch_add(1, std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
    trim_lasting(key, dropped);
}

void VerifiedCache::set_lasting_budget(std::size_t bytes) {
    std::vector<std::shared_ptr<const Lasting>> dropped;
    std::unique_lock lock(lasting_mutex_);
    lasting_budget_.store(bytes, std::memory_order_relaxed);
    trim_lasting(Key{}, dropped);
}

std::size_t VerifiedCache::lasting_budget() const {
    return lasting_budget_.load(std::memory_order_relaxed);
}

std::vector<VerifiedCache::KindStats> VerifiedCache::lasting_stats() const {
    std::array<KindStats, kind_count> all{};
    {
        std::shared_lock lock(lasting_mutex_);
        for (const auto& [key, slot] : lasting_) {
            auto& of = all[static_cast<std::size_t>(key.kind)];
            ++of.entries;
            of.bytes += slot.kept->bytes + overhead_of(*slot.kept);
        }
    }
    std::vector<KindStats> out;
    for (std::size_t i = 0; i < kind_count; ++i) {
        auto& of = all[i];
        of.kind = static_cast<VerifiedKind>(i);
        of.hits = counts_[i].hits.load(std::memory_order_relaxed);
        of.misses = counts_[i].misses.load(std::memory_order_relaxed);
        of.evictions = counts_[i].evictions.load(std::memory_order_relaxed);
        if (of.hits + of.misses + of.entries > 0) {
            out.push_back(of);
        }
    }
    return out;
}

const char* kind_name(VerifiedKind kind) noexcept {
    switch (kind) {
    case VerifiedKind::Bearer:
        return "bearer";
    case VerifiedKind::SubsonicKey:
        return "subsonic key";
    case VerifiedKind::SubsonicToken:
        return "subsonic token";
    case VerifiedKind::MediaSource:
        return "media source";
    case VerifiedKind::Artwork:
        return "artwork";
    case VerifiedKind::GenreList:
        return "genre list";
    case VerifiedKind::AlbumArtists:
        return "album artists";
    case VerifiedKind::AlbumlessSongs:
        return "albumless songs";
    case VerifiedKind::Starred:
        return "starred";
    case VerifiedKind::TrackListPage:
        return "track list page";
    case VerifiedKind::Favorites:
        return "favorites";
    case VerifiedKind::Ratings:
        return "ratings";
    case VerifiedKind::Playlists:
        return "playlists";
    case VerifiedKind::Playlist:
        return "playlist";
    case VerifiedKind::SyncSnapshot:
        return "sync snapshot";
    case VerifiedKind::DiskTree:
        return "disk tree";
    case VerifiedKind::FolderTree:
        return "folder tree";
    case VerifiedKind::FolderTracks:
        return "folder tracks";
    case VerifiedKind::StarredElement:
        return "starred element";
    case VerifiedKind::AttentionDuplicates:
        return "attention duplicates";
    case VerifiedKind::AttentionCandidates:
        return "attention candidates";
    case VerifiedKind::AttentionSummary:
        return "attention summary";
    case VerifiedKind::AttentionPage:
        return "attention page";
    case VerifiedKind::AttentionCredits:
        return "attention credits";
    case VerifiedKind::AlbumNameOrder:
        return "album name order";
    case VerifiedKind::GenreSongs:
        return "genre songs";
    case VerifiedKind::ListeningCounts:
        return "listening counts";
    case VerifiedKind::SearchResults:
        return "search results";
    case VerifiedKind::SearchIndexMarks:
        return "search index marks";
    case VerifiedKind::MixList:
        return "mix list";
    case VerifiedKind::MixOffers:
        return "mix offers";
    case VerifiedKind::MixTracks:
        return "mix tracks";
    case VerifiedKind::ArtistPage:
        return "artist page";
    case VerifiedKind::SimilarNeighbours:
        return "similar neighbours";
    case VerifiedKind::StarredAlbumValues:
        return "starred album values";
    case VerifiedKind::StarredAlbumList:
        return "starred album list";
    case VerifiedKind::StarredArtistList:
        return "starred artist list";
    case VerifiedKind::StarredSongIds:
        return "starred song ids";
    case VerifiedKind::SongValues:
        return "song values";
    case VerifiedKind::SongMarks:
        return "song marks";
    case VerifiedKind::PlaylistEntries:
        return "playlist entries";
    case VerifiedKind::SyncSnapshotPart:
        return "sync snapshot part";
    case VerifiedKind::FavoritesStanding:
        return "favorites standing";
    case VerifiedKind::SubsonicListHeads:
        return "subsonic list heads";
    case VerifiedKind::PlaylistListing:
        return "playlist listing";
    case VerifiedKind::StatisticsWindow:
        return "statistics window";
    case VerifiedKind::SubsonicSecret:
        return "subsonic secret";
    case VerifiedKind::DefaultProfile:
        return "default profile";
    }
    return "unknown";
}

std::vector<VerifiedKind> every_verified_kind() {
    std::vector<VerifiedKind> kinds;
    for (std::size_t value = 0;
         value <= std::numeric_limits<std::underlying_type_t<VerifiedKind>>::max(); ++value) {
        const auto kind = static_cast<VerifiedKind>(value);
        if (std::string_view(kind_name(kind)) != "unknown") {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

std::size_t VerifiedCache::size() const {
    const auto current = mark();
    std::shared_lock lock(mutex_);
    return current && *current == mark_ ? entries_.size() : 0;
}

} // namespace tarnwick::storage
