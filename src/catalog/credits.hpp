#pragma once

// Artist credits and the library's credit decisions. A comma inside a credit may separate two
// artists or belong to one name; nothing is cut on a comma unless the library decided to split
// that credit. A track's participants are computed here from its raw credits, its correction
// and those decisions, whichever path writes them.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/identity.hpp"
#include "storage/catalog/track_credit.hpp"
#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// A library's decision on one joined credit.
struct CreditDecision {
    enum class Kind { Keep, Split };
    Kind kind = Kind::Keep;
    std::vector<std::string> parts; // the accepted fragments of a split, in order

    friend bool operator==(const CreditDecision&, const CreditDecision&) = default;
};

// Credit key to decision, one entry per stored decision of a library.
using CreditDecisionMap = std::unordered_map<std::string, CreditDecision>;

// One participant of a track: the credit with its position renumbered per role, and its artist.
struct Participant {
    storage::catalog::TrackCredit credit;
    util::Uuid artist_id;
};

// The key a decision is stored under: trimmed, full Unicode lower case, typographic fold.
std::string credit_key(std::string_view credit);

// The pieces of a credit cut at the four commas (",", U+3001, U+FF0C, U+FF64) met outside
// parentheses; trimmed, empty ones dropped.
std::vector<std::string> split_on_commas(std::string_view credit);

// The pieces, each kept only when no earlier kept piece has the same canonical name.
std::vector<std::string> comma_fragments(std::string_view credit);

// True when the credit has two fragments or more and none is canonically the whole credit.
bool is_split_candidate(std::string_view credit);

// The (name, sort name) of each part of a split decision, in the parts' order; sort names come
// from the credit's own sort name when it splits into as many pieces as the name.
std::vector<std::pair<std::string, std::optional<std::string>>>
apply_split(const storage::catalog::TrackCredit& credit, const std::vector<std::string>& parts);

// A library's decisions. Rows whose split parts are missing or malformed are left out.
CreditDecisionMap load_credit_decisions(storage::Connection& connection,
                                        const util::Uuid& library_id);

// A track's participants: raw credits in role and position order (the correction's artist list
// replacing the artist credits when there is one), decisions applied, blank names dropped, one
// participant per artist, role and sub-role, positions numbered per role from 0.
std::vector<Participant>
participants_from_credits(const std::vector<storage::catalog::TrackCredit>& raw,
                          const std::optional<std::vector<std::string>>& corrected_artists,
                          const CreditDecisionMap& decisions, const util::Uuid& library_id,
                          const PidRules& rules);

// The credit-bearing part of a track's metadata correction; absent fields leave the file's.
struct CreditOverride {
    std::optional<std::string> title;
    std::optional<std::vector<std::string>> artists;
    std::optional<std::vector<std::string>> genres;
};

// The correction stored for a track (all absent without one). A list that is not a JSON array
// of strings fails with a column decode error.
CreditOverride credit_override(storage::Connection& connection, const util::Uuid& track_id);

} // namespace tarnwick::catalog
