#include "services/playlists/playlist_import.hpp"

#include <algorithm>
#include <unordered_set>

#include "catalog/read_support.hpp"
#include "catalog/visibility.hpp"
#include "core/ascii.hpp"
#include "services/playlists/playlist_files.hpp"
#include "services/user_data/journalled_write.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::services::playlists {

std::optional<std::string> next_artist_title(const std::optional<std::string>& title) {
    if (!title) {
        return std::nullopt;
    }
    const std::size_t split = title->find(" - ");
    if (split == std::string::npos) {
        return std::nullopt;
    }
    const std::string_view artist = util::trim(std::string_view(*title).substr(0, split));
    const std::string_view name = util::trim(std::string_view(*title).substr(split + 3));
    if (artist.empty() || name.empty()) {
        return std::nullopt;
    }
    std::string key(artist);
    key += '\n';
    key += name;
    return key;
}

namespace {

// The caller's available tracks, of the chosen libraries when some were named; the key list is
// bound last.
constexpr std::string_view kFileNameLookup = util::sql<
    "SELECT t.id, t.relative_path, substr(t.relative_path, length(rtrim(t.relative_path, "
    "replace(t.relative_path, '/', ''))) + 1) AS file_name FROM track t ",
    catalog::kMemberJoin, " WHERE ", catalog::kVisibleToMember,
    " AND (? IS NULL OR t.library_id IN (SELECT value FROM json_each(?))) AND file_name COLLATE "
    "NOCASE IN (SELECT value FROM json_each(?))">;

constexpr std::string_view kCreditLookup = util::sql<
    "SELECT t.id, t.artist_display || char(10) || COALESCE(ovr.title, t.title) AS credit FROM "
    "track t ",
    catalog::kMemberJoin, " LEFT JOIN track_override ovr ON ovr.track_id=t.id WHERE ",
    catalog::kVisibleToMember,
    " AND (? IS NULL OR t.library_id IN (SELECT value FROM json_each(?))) AND t.artist_display || "
    "char(10) || COALESCE(ovr.title, t.title) COLLATE NOCASE IN (SELECT value FROM json_each(?))">;

std::vector<std::string> folded(const std::vector<std::string>& pieces) {
    std::vector<std::string> out;
    out.reserve(pieces.size());
    for (const std::string& piece : pieces) {
        out.push_back(core::ascii::to_lower(piece));
    }
    return out;
}

// Binds account, library filter twice and the keys, then hands each row to `take`.
template <class Take>
void lookup(storage::Connection& conn, std::string_view sql, const util::Uuid& account,
            const std::optional<std::string>& libraries, const std::vector<std::string>& keys,
            Take&& take) {
    if (keys.empty()) {
        return;
    }
    auto stmt = conn.cached(sql);
    stmt.bind(1, account.to_string())
        .bind(2, libraries)
        .bind(3, libraries)
        .bind(4, storage::encode_json(keys));
    for (storage::Row row : stmt.rows()) {
        take(row);
    }
}

std::string chosen_name(const ImportRequest& request, const ParsedPlaylistFile& file) {
    std::optional<std::string> name;
    if (request.name) {
        name = util::trimmed_non_empty(*request.name);
    }
    if (!name) {
        name = file.name;
    }
    if (!name) {
        throw util::ServiceError::invalid();
    }
    validate_name(*name);
    return *name;
}

} // namespace

std::vector<std::string> path_components(std::string_view relative_path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= relative_path.size()) {
        std::size_t end = relative_path.find('/', start);
        if (end == std::string_view::npos) {
            end = relative_path.size();
        }
        if (end > start) {
            out.push_back(core::ascii::to_lower(relative_path.substr(start, end - start)));
        }
        start = end + 1;
    }
    return out;
}

PathMatch match_path_suffix(const std::vector<std::string>& components,
                            const FileNameIndex& index) {
    if (components.empty()) {
        return {PathMatch::Kind::NotAPath, {}};
    }
    const auto found = index.find(components.back());
    if (found == index.end()) {
        return {PathMatch::Kind::NoMatch, {}};
    }
    const std::vector<Candidate>& candidates = found->second;
    std::size_t longest = 0;
    for (const Candidate& candidate : candidates) {
        longest = std::max(longest, candidate.components.size());
    }
    const std::size_t n = components.size();
    for (std::size_t t = std::min(n, longest); t >= 1; --t) {
        const Candidate* only = nullptr;
        std::size_t matches = 0;
        for (const Candidate& candidate : candidates) {
            const auto& theirs = candidate.components;
            if (theirs.size() >= t &&
                std::equal(theirs.end() - static_cast<std::ptrdiff_t>(t), theirs.end(),
                           components.end() - static_cast<std::ptrdiff_t>(t))) {
                only = &candidate;
                ++matches;
            }
        }
        if (matches == 1) {
            return {PathMatch::Kind::Match, only->id};
        }
        if (matches > 1) {
            return {PathMatch::Kind::Ambiguous, {}};
        }
    }
    return {PathMatch::Kind::NoMatch, {}};
}

storage::rows::PlaylistImport import_playlist_file(const services::ServiceState& state,
                                                   const user_data::Operation& operation,
                                                   const ImportRequest& request,
                                                   Deadline deadline) {
    ParsedPlaylistFile file;
    try {
        file = parse(request.body, kMaxEntries);
    } catch (const TooManyEntries&) {
        throw util::ServiceError::invalid();
    }
    storage::rows::PlaylistImport out;
    out.name = chosen_name(request, file);
    out.encoding = std::move(file.encoding);
    out.entries = file.entries.size();

    const std::optional<std::string> libraries = catalog::library_filter(request.library_ids);
    std::vector<std::vector<std::string>> entry_pieces;
    entry_pieces.reserve(file.entries.size());
    std::vector<std::string> name_keys;
    {
        std::unordered_set<std::string> seen;
        for (const auto& entry : file.entries) {
            entry_pieces.push_back(folded(entry.components));
            if (!entry.components.empty() && seen.insert(entry.components.back()).second) {
                name_keys.push_back(entry.components.back());
            }
        }
    }

    std::vector<PathMatch> matches(file.entries.size());
    std::vector<std::optional<std::string>> credit_keys(file.entries.size());
    std::unordered_map<std::string, std::vector<util::Uuid>> credits;
    catalog::guarded([&] {
        auto conn = state.db->acquire(deadline);
        FileNameIndex index;
        lookup(*conn, kFileNameLookup, operation.account_id, libraries, name_keys,
               [&](const storage::Row& row) {
                   index[core::ascii::to_lower(storage::col_text(row, "file_name"))].push_back(
                       Candidate{storage::col_uuid(row, "id"),
                                 path_components(storage::col_text(row, "relative_path"))});
               });
        std::vector<std::string> keys;
        std::unordered_set<std::string> seen;
        for (std::size_t i = 0; i < file.entries.size(); ++i) {
            if (file.entries[i].overlong) {
                matches[i] = {PathMatch::Kind::NoMatch, {}};
                continue;
            }
            matches[i] = match_path_suffix(entry_pieces[i], index);
            if (matches[i].kind != PathMatch::Kind::NoMatch) {
                continue;
            }
            credit_keys[i] = next_artist_title(file.entries[i].title);
            if (credit_keys[i] && seen.insert(*credit_keys[i]).second) {
                keys.push_back(*credit_keys[i]);
            }
        }
        lookup(*conn, kCreditLookup, operation.account_id, libraries, keys,
               [&](const storage::Row& row) {
                   credits[core::ascii::to_lower(storage::col_text(row, "credit"))].push_back(
                       storage::col_uuid(row, "id"));
               });
    });

    std::vector<util::Uuid> resolved;
    for (std::size_t i = 0; i < file.entries.size(); ++i) {
        auto& entry = file.entries[i];
        storage::rows::UnresolvedReason reason = storage::rows::UnresolvedReason::NoMatch;
        switch (matches[i].kind) {
        case PathMatch::Kind::Match:
            resolved.push_back(matches[i].track);
            continue;
        case PathMatch::Kind::Ambiguous:
            reason = storage::rows::UnresolvedReason::Ambiguous;
            break;
        case PathMatch::Kind::NotAPath:
            reason = storage::rows::UnresolvedReason::NotAPath;
            break;
        case PathMatch::Kind::NoMatch:
            if (credit_keys[i]) {
                const auto found = credits.find(core::ascii::to_lower(*credit_keys[i]));
                if (found != credits.end() && found->second.size() == 1) {
                    resolved.push_back(found->second.front());
                    continue;
                }
                if (found != credits.end() && found->second.size() > 1) {
                    reason = storage::rows::UnresolvedReason::Ambiguous;
                }
            }
            break;
        }
        out.unresolved.push_back(storage::rows::UnresolvedEntry{entry.line, std::move(entry.text),
                                                                std::move(entry.title), reason});
    }
    out.resolved = resolved.size();
    if (!request.dry_run) {
        out.playlist = insert_playlist(state, operation, out.name, resolved, deadline);
    }
    return out;
}

} // namespace tarnwick::services::playlists
