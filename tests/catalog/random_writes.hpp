#pragma once

// Random writes to a generated catalogue, for the tests that check a summary kept beside the data
// against the rows it summarises: the changes to tracks and genre links that every such summary
// must follow, with each library then counted as owing its derivation (as the writers count
// theirs) or derived again, under the write lock as the server derives.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "catalog/derivations.hpp"
#include "catalog/reads_fixture.hpp"
#include "storage/database.hpp"

namespace tarnwick::reads_test {

// Rows of the generated catalogue with their libraries: (library, track) or (library, genre row).
using InLibrary = std::vector<std::pair<Uuid, Uuid>>;

class RandomWrites {
public:
    // The writes every summary follows, in the order a choice numbers them; a test's own kinds
    // are numbered after them.
    static constexpr std::size_t kCommonKinds = 6;

    // Choices are drawn from `random`, which the test may draw its catalogue from too;
    // `add_track` adds a generated track to the library and to `tracks`.
    RandomWrites(Catalogue& cat, std::mt19937& random, InLibrary& tracks, const InLibrary& genres,
                 std::span<const std::optional<std::int64_t>> years,
                 std::function<void(const Uuid& library)> add_track)
        : cat_(cat), random_(random), tracks_(tracks), genres_(genres), years_(years),
          add_track_(std::move(add_track)) {}

    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

    // One write to a random track: its availability flipped, its year set (or cleared), a genre
    // row of its library linked, one of its links removed, the track deleted, or a track added to
    // its library; or, for a choice past those, `own(kind, at)` with the kind counted from 0 and
    // the index of the track in `tracks`.
    void write_one(std::size_t own_kinds = 0,
                   const std::function<void(std::size_t kind, std::size_t at)>& own = {}) {
        const std::size_t at = pick(tracks_.size());
        const auto [library, track] = tracks_[at];
        const std::string id = track.to_string();
        const std::size_t kind = pick(kCommonKinds + own_kinds);
        switch (kind) {
        case 0:
            cat_.exec("UPDATE track SET is_available = 1 - is_available WHERE id = ?", {id});
            break;
        case 1: {
            const auto year = years_[pick(years_.size())];
            cat_.exec("UPDATE track SET year = ? WHERE id = ?",
                      {year ? std::optional(std::to_string(*year)) : std::nullopt, id});
            break;
        }
        case 2: {
            const auto& [in, genre] = genres_[pick(genres_.size())];
            if (in == library) {
                cat_.exec("INSERT OR IGNORE INTO track_genre (track_id, genre_id, library_id) "
                          "VALUES (?, ?, ?)",
                          {id, genre.to_string(), library.to_string()});
            }
            break;
        }
        case 3:
            cat_.exec("DELETE FROM track_genre WHERE rowid IN (SELECT rowid FROM track_genre "
                      "WHERE track_id = ? LIMIT 1)",
                      {id});
            break;
        case 4:
            cat_.exec("DELETE FROM track WHERE id = ?", {id});
            tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        case 5:
            add_track_(library);
            break;
        default:
            own(kind - kCommonKinds, at);
            break;
        }
    }

private:
    Catalogue& cat_;
    std::mt19937& random_;
    InLibrary& tracks_;
    const InLibrary& genres_;
    std::span<const std::optional<std::int64_t>> years_;
    std::function<void(const Uuid&)> add_track_;
};

// Each library counted as owing its derivation, each in a transaction of its own.
inline void owe_derivations(Catalogue& cat, std::span<const Uuid> libraries) {
    for (const auto& library : libraries) {
        auto guard = storage::write_lock(cat.db());
        auto tx = storage::begin_immediate(cat.db());
        catalog::mark_derivations_owed(*tx, library);
        tx.commit();
    }
}

// Each library derived as a finished scan derives it, settling what it owed.
inline void derive_libraries(Catalogue& cat, std::span<const Uuid> libraries) {
    for (const auto& library : libraries) {
        auto guard = storage::write_lock(cat.db());
        auto tx = storage::begin_immediate(cat.db());
        const auto owed = catalog::owed_derivations(*tx, library);
        catalog::consolidate_sort_names(*tx, library);
        catalog::rederive_library(*tx, library);
        catalog::settle_derivations(*tx, library, owed);
        tx.commit();
    }
}

} // namespace tarnwick::reads_test
