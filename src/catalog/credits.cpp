#include "catalog/credits.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/names.hpp"
#include "storage/catalog/credit_parts.hpp"
#include "storage/decode.hpp"
#include "util/text.hpp"

namespace tarnwick::catalog {

using storage::catalog::CreditRole;
using storage::catalog::TrackCredit;

namespace {

bool is_comma(char32_t c) {
    return c == U',' || c == 0x3001 || c == 0xFF0C || c == 0xFF64;
}

void close_piece(std::vector<std::string>& out, std::string_view piece) {
    const std::string_view trimmed = util::trim(piece);
    if (!trimmed.empty()) {
        out.emplace_back(trimmed);
    }
}

// A candidate participant before the final pass.
struct Emitted {
    CreditRole role;
    std::string sub_role;
    std::string name;
    std::optional<std::string> sort_name;
};

} // namespace

std::string credit_key(std::string_view credit) {
    return str_clear(core::unicode::to_lower(util::trim(credit)));
}

std::vector<std::string> split_on_commas(std::string_view credit) {
    std::vector<std::string> out;
    std::size_t depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < credit.size();) {
        const std::size_t at = i;
        const char32_t c = util::next_char(credit, i);
        if (c == U'(') {
            ++depth;
        } else if (c == U')') {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (depth == 0 && is_comma(c)) {
            close_piece(out, credit.substr(start, at - start));
            start = i;
        }
    }
    close_piece(out, credit.substr(start));
    return out;
}

std::vector<std::string> comma_fragments(std::string_view credit) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (auto& piece : split_on_commas(credit)) {
        if (seen.insert(core::scanner::canonical_name(piece)).second) {
            out.push_back(std::move(piece));
        }
    }
    return out;
}

bool is_split_candidate(std::string_view credit) {
    const auto fragments = comma_fragments(credit);
    if (fragments.size() < 2) {
        return false;
    }
    const std::string whole = core::scanner::canonical_name(credit);
    return std::none_of(fragments.begin(), fragments.end(), [&](const std::string& fragment) {
        return core::scanner::canonical_name(fragment) == whole;
    });
}

std::vector<std::pair<std::string, std::optional<std::string>>>
apply_split(const TrackCredit& credit, const std::vector<std::string>& parts) {
    const auto names = split_on_commas(credit.name);
    const auto sorts =
        credit.sort_name ? split_on_commas(*credit.sort_name) : std::vector<std::string>{};
    const bool paired = names.size() == sorts.size();
    std::unordered_map<std::string, std::optional<std::string>> index;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::optional<std::string> sort;
        if (paired) {
            sort = sorts[i];
        }
        index.emplace(core::scanner::canonical_name(names[i]), std::move(sort)); // first one wins
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    out.reserve(parts.size());
    for (const auto& part : parts) {
        const auto found = index.find(core::scanner::canonical_name(part));
        out.emplace_back(part, found != index.end() ? found->second : std::nullopt);
    }
    return out;
}

CreditDecisionMap load_credit_decisions(storage::Connection& connection,
                                        const util::Uuid& library_id) {
    auto stmt = connection.cached(
        "SELECT credit_key, decision, parts FROM artist_credit_decision WHERE library_id = ?");
    stmt.bind(1, library_id.to_string());
    CreditDecisionMap out;
    for (storage::Row row : stmt.rows()) {
        std::string key = storage::col_text(row, "credit_key");
        const std::string decision = storage::col_text(row, "decision");
        if (decision == "keep") {
            out.insert_or_assign(std::move(key), CreditDecision{});
            continue;
        }
        auto text = storage::col_opt_text(row, "parts");
        if (!text) {
            continue;
        }
        auto parts = storage::catalog::read_credit_parts(std::move(*text));
        if (!parts) {
            continue;
        }
        out.insert_or_assign(std::move(key),
                             CreditDecision{CreditDecision::Kind::Split, std::move(*parts)});
    }
    return out;
}

std::vector<Participant>
participants_from_credits(const std::vector<TrackCredit>& raw,
                          const std::optional<std::vector<std::string>>& corrected_artists,
                          const CreditDecisionMap& decisions, const util::Uuid& library_id,
                          const PidRules& rules) {
    std::vector<const TrackCredit*> ordered;
    ordered.reserve(raw.size());
    for (const auto& credit : raw) {
        ordered.push_back(&credit);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TrackCredit* a, const TrackCredit* b) {
                         if (a->role != b->role) {
                             return a->role < b->role;
                         }
                         return a->position < b->position;
                     });

    std::vector<Emitted> emitted;
    emitted.reserve(raw.size());
    if (corrected_artists) {
        for (const auto& name : *corrected_artists) {
            std::optional<std::string> sort;
            const auto source = std::find_if(raw.begin(), raw.end(), [&](const TrackCredit& c) {
                return c.role == CreditRole::AlbumArtist && c.name == name;
            });
            if (source != raw.end()) {
                sort = source->sort_name;
            }
            emitted.push_back({CreditRole::Artist, std::string(), name, std::move(sort)});
        }
    }
    for (const TrackCredit* credit : ordered) {
        if (corrected_artists && credit->role == CreditRole::Artist) {
            continue;
        }
        const CreditDecision* decision = nullptr;
        if (!decisions.empty()) {
            const auto found = decisions.find(credit_key(credit->name));
            if (found != decisions.end()) {
                decision = &found->second;
            }
        }
        if (decision == nullptr || decision->kind == CreditDecision::Kind::Keep) {
            emitted.push_back({credit->role, credit->sub_role, credit->name, credit->sort_name});
            continue;
        }
        for (auto& [name, sort] : apply_split(*credit, decision->parts)) {
            emitted.push_back({credit->role, credit->sub_role, std::move(name), std::move(sort)});
        }
    }

    std::vector<Participant> out;
    out.reserve(emitted.size());
    std::unordered_set<std::string> seen;
    std::unordered_map<int, std::int64_t> next_position;
    for (auto& entry : emitted) {
        const std::string_view name = util::trim(entry.name);
        if (name.empty()) {
            continue;
        }
        const util::Uuid id = artist_pid(rules, library_id, name);
        std::string key(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
        key.push_back(static_cast<char>(entry.role));
        key += entry.sub_role;
        if (!seen.insert(std::move(key)).second) {
            continue;
        }
        Participant participant;
        participant.credit.role = entry.role;
        participant.credit.sub_role = std::move(entry.sub_role);
        participant.credit.position = next_position[static_cast<int>(entry.role)]++;
        participant.credit.name = std::string(name);
        participant.credit.sort_name = std::move(entry.sort_name);
        participant.artist_id = id;
        out.push_back(std::move(participant));
    }
    return out;
}

namespace {

std::optional<std::vector<std::string>> string_list(const storage::Row& row,
                                                    std::string_view column) {
    const auto text = storage::col_opt_text_view(row, column);
    if (!text) {
        return std::nullopt;
    }
    std::string error;
    auto list = storage::parse_string_array(*text, &error);
    if (!list) {
        throw storage::DecodeError::column_decode(column, error);
    }
    return list;
}

} // namespace

CreditOverride credit_override(storage::Connection& connection, const util::Uuid& track_id) {
    auto stmt = connection.cached("SELECT title, artists, genres FROM track_override WHERE "
                                  "track_id = ?");
    stmt.bind(1, track_id.to_string());
    CreditOverride out;
    if (stmt.step()) {
        const storage::Row row = stmt.row();
        out.title = storage::col_opt_text(row, "title");
        out.artists = string_list(row, "artists");
        out.genres = string_list(row, "genres");
    }
    return out;
}

} // namespace tarnwick::catalog
