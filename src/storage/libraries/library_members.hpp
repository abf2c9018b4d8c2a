#pragma once

// A library's uploads switch and its memberships, each change audited on the caller's
// transaction.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::libraries {

enum class FlagChange { Unchanged, Changed, NoSuchLibrary };

// Opens or closes a library to uploads on the caller's transaction, auditing a change.
FlagChange set_accepts_uploads(storage::Connection& transaction, const util::Uuid& actor,
                               const util::Uuid& library_id, bool wanted, std::int64_t now);

// Gives the account `role` ("manager" or "listener") in the library on the caller's
// transaction: a new membership created at `now`, or an existing one's role replaced (its
// `created_at` kept), with "library.member_set" by `actor`. With `keep_owner_row` a membership
// whose role is owner is left as it is and nothing is written: answers false. A library or
// account that does not exist is the foreign-key violation, thrown.
bool set_member(storage::Connection& transaction, const util::Uuid& actor,
                const util::Uuid& library_id, const util::Uuid& user_id, std::string_view role,
                std::int64_t now, bool keep_owner_row);

// Removes the account's membership of the library unless it is the owner's, with
// "library.member_removed" by `actor`; answers whether a row went (nothing is audited when none
// did).
bool remove_member(storage::Connection& transaction, const util::Uuid& actor,
                   const util::Uuid& library_id, const util::Uuid& user_id, std::int64_t now);

struct LibraryMember {
    util::Uuid user_id;
    std::string username;
    std::string role; // as stored
    std::int64_t created_at = 0;
};

// The library's members, names ordered without regard to case, when `viewer` is one of them;
// nothing otherwise (the viewer's own row is the membership test: a member always finds itself).
// Read on the pool, waiting for a connection until `deadline`.
std::vector<LibraryMember>
members_seen_by(const storage::Database& db,
                std::optional<std::chrono::steady_clock::time_point> deadline,
                const util::Uuid& library_id, const util::Uuid& viewer);

// Whether a library of that id exists; read on the pool like `members_seen_by`.
bool library_exists(const storage::Database& db,
                    std::optional<std::chrono::steady_clock::time_point> deadline,
                    const util::Uuid& library_id);
} // namespace tarnwick::storage::libraries
