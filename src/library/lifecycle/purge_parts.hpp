#pragma once

// The pieces of a purge that its files share (library_purge.cpp writes, purge_reads.cpp holds the
// selections' SQL and the reads, purge_shares.cpp the summaries' shares of a deletion): not for
// use outside this folder.

#include <string>
#include <string_view>
#include <vector>

#include "library/lifecycle/library_purge.hpp"
#include "storage/sqlite.hpp"

namespace tarnwick::library::lifecycle {

// The selection's condition, appended to "library_id = ? AND is_available = 0"; its value is
// bound by `bind_selection` at `index`.
std::string_view selection_condition(const PurgeSelection& selection);
void bind_selection(storage::Statement& stmt, int index, const PurgeSelection& selection);

// One JSON array of the texts.
std::string json_array(const std::vector<std::string>& values);

// Takes the share of the listed tracks (?1, a JSON array) of library ?2, naming the albums ?3
// and the artists ?4, out of the listening summaries and the mixes' day rows, and drops the rows
// it leaves at zero, on the step's transaction.
void take_listening_shares(storage::Connection& tx, const std::string& tracks,
                           const std::string& library, const std::string& albums,
                           const std::string& artists);

} // namespace tarnwick::library::lifecycle
