#pragma once

// Boot's reconciliation of the catalogue identity rules with the ones the last completed scan
// worked under (remembered in `server_property` as "pid.album", "pid.track", "pid.artist").
// Boot never writes those keys: an absent key is no change, and only a completed scan records
// the rules it used.

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/identity.hpp"
#include "storage/database.hpp"

namespace tarnwick::catalog {

// A changed track rule drops every relocation hint; a changed album or artist rule requests a
// full rescan of every library; a changed artist rule first moves the artists' stars and
// ratings onto the ids the new rule derives. A database failure propagates and ends boot.
void apply_rule_changes(const storage::Database& db, const PidRules& rules);

// Moves stars and ratings of one artist id onto another; an account's row already on the target
// stays and its row on the source is deleted. Answers the rows the two updates moved.
std::int64_t move_entity_id(storage::Connection& transaction, std::string_view from,
                            std::string_view to);

} // namespace tarnwick::catalog
