#pragma once

// Credit decisions of a library and the gate of every library operation reserved to those who
// run the library: its owners and managers.
//
// A comma in an artist credit may join two artists or belong to one name, so each library keeps
// one decision per joined credit: split into its fragments, or kept whole. Taking a decision
// applies it at once to the tracks concerned from their stored raw credits (every later scan
// applies it too, through `catalog::load_credit_decisions`); removing one restores what the library
// holds without it. Writers hold the write lock and one immediate transaction around the row,
// the re-application, the library events, a split's move of stars and ratings and the
// re-derivation; the journal entries of that move are announced after the commit.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/identity.hpp"
#include "storage/database.hpp"
#include "storage/rows/user_rows.hpp"
#include "storage/sqlite.hpp"
#include "storage/sync/sync_journal.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services {
struct ServiceState;
}

namespace tarnwick::services::library {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Passes when the account's membership role in the library is "owner" or "manager", read on
// the connection given (a writer's open transaction, so the role and the write see one state).
// ServiceError NotFound without a membership, Forbidden for a listener, Database when the read
// fails. Administrators pass only as members.
void require_owner_or_manager(storage::Connection& conn, const util::Uuid& account,
                              const util::Uuid& library);

// One fragment of a joined credit, and the artist of the library it would land on.
struct CreditFragment {
    std::string name;
    std::optional<util::Uuid> artist_id; // none when the library has no artist of that name
    std::int64_t album_count = 0;        // albums that artist is the album artist of
};

// An artist row whose name is a joined credit without a decision.
struct CreditCandidate {
    util::Uuid artist_id;
    std::string name;
    std::int64_t track_count = 0; // available tracks crediting it as artist or album artist
    std::vector<CreditFragment> fragments;
};

// The library's undecided joined credits, in one read transaction after the gate: most known
// fragments first, then most tracks, then the lower-cased name's bytes, then the id. An artist id
// that is not UUID text fails the whole list (Database).
std::vector<CreditCandidate> candidates(const storage::Database& db, const catalog::PidRules& rules,
                                        const util::Uuid& account, const util::Uuid& library);

// The library's decisions, newest first (ties by id), in one read transaction after the gate.
std::vector<storage::rows::CreditDecisionRecord>
list_decisions(const storage::Database& db, const util::Uuid& account, const util::Uuid& library);

// What a re-application changed: the tracks whose participants were rewritten (in the order
// given, with their content hash) and their albums, ascending, each once.
struct CreditReapplication {
    std::vector<std::pair<util::Uuid, std::string>> changed_tracks;
    std::vector<util::Uuid> albums;
};

// Re-applies the library's decisions (loaded once) to each track, on the caller's transaction.
// A track id that is not UUID text fails with Database.
CreditReapplication reapply_tracks(const catalog::PidRules& rules, storage::Connection& transaction,
                                   const std::vector<std::string>& track_ids,
                                   const util::Uuid& library, std::int64_t now);

// A "track" upsert {"full_hash":…} per changed track, then an "album" upsert {} per album.
void record_reapply_events(storage::Connection& transaction,
                           const CreditReapplication& reapplication, const util::Uuid& library,
                           std::int64_t now);

// True while a participant of any role, or an album, names the artist.
bool artist_in_use(storage::Connection& conn, const util::Uuid& artist);

// Claims a fresh operation of the account for a star or rating move of the artist ("star",
// "unstar" or "set-rating"); a refused or replayed claim is Conflict.
util::Uuid reserve_split_operation(storage::Connection& transaction, const util::Uuid& account,
                                   const util::Uuid& artist, std::string_view operation);

// One journal entry appended by the move, for announcing after the commit.
struct MovedFavorite {
    util::Uuid account;
    storage::sync::SyncEventReceipt change;
};

// Moves the joined artist's stars onto every part (a part's own star keeps its time), then its
// ratings onto the parts the account has not rated (`now` as their time), deleting the joined
// rows; one journal entry per star, unstar and rating change, in the order appended.
std::vector<MovedFavorite> move_artist_favorites(storage::Connection& transaction,
                                                 const util::Uuid& joined,
                                                 const std::vector<util::Uuid>& parts,
                                                 std::int64_t now);

// The artist ids of a split's parts, each name trimmed, in order.
std::vector<util::Uuid> part_artist_ids(const catalog::PidRules& rules, const util::Uuid& library,
                                        const std::vector<std::string>& parts);

// Takes one decision about the credit the artist makes, applies it and answers what was
// committed; a split's change is then derived beside the other writers (sort names, derived
// rows, artists without a credit deleted) before it answers. NotFound (no such artist in the
// library, or the gate), Invalid (no candidate by its name), Conflict (the credit already has a
// decision), Database.
storage::rows::CreditDecisionRecord
create_decision(const services::ServiceState& state, const util::Uuid& account,
                const util::Uuid& library, const util::Uuid& artist,
                storage::rows::CreditDecisionKind decision, Deadline deadline = {});

// Hands a part artist's stars and ratings back to the joined artist before the part's row
// goes: a star the account already has on the joined artist keeps the later time, a rating the
// newer one; one journal entry per change, as the split's move wrote them.
std::vector<MovedFavorite> move_part_favorites_back(storage::Connection& transaction,
                                                    const util::Uuid& part,
                                                    const util::Uuid& joined, std::int64_t now);

// The removal on the caller's write transaction: the gate, the row of this library (NotFound
// otherwise), its deletion, and for a split the re-application of its parts' tracks under the
// remaining decisions with its library events, the favourites of parts left without a credit
// handed back to the joined artist, and its change counted on the library for the derivation
// that `remove_decision` runs after the commit. Answers the journal entries written.
std::vector<MovedFavorite> delete_decision(const catalog::PidRules& rules,
                                           storage::Connection& transaction,
                                           const util::Uuid& account, const util::Uuid& library,
                                           const util::Uuid& decision_id);

// `delete_decision` under the write lock in one immediate transaction, committed, then the
// library's derivation beside the other writers; its journal entries are announced after.
void remove_decision(const services::ServiceState& state, const util::Uuid& account,
                     const util::Uuid& library, const util::Uuid& decision_id,
                     Deadline deadline = {});

} // namespace tarnwick::services::library
