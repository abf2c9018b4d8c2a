#include "catalog/rule_changes.hpp"

#include <optional>
#include <vector>

#include "catalog/server_properties.hpp"
#include "storage/decode.hpp"
#include "util/logging.hpp"

namespace tarnwick::catalog {

namespace {

constexpr std::string_view rule_changes_target = "tarnwick_server::storage::catalog::identity";
constexpr std::string_view remap_prefix = "pid-remap:";

struct RuleChange {
    std::string_view setting;
    std::string stored;
    std::string_view active;
};

// The change of one rule: only a stored text that differs byte for byte from the active one.
std::optional<RuleChange> rule_change(const storage::Database& db, std::string_view setting,
                                      const config::PidSpec& active) {
    auto stored = server_property(db, setting);
    if (!stored || *stored == active.text) {
        return std::nullopt;
    }
    return RuleChange{setting, std::move(*stored), active.text};
}

void warn_change(std::string_view message, const RuleChange& change) {
    util::log_warn(
        rule_changes_target, message,
        {{"setting", change.setting}, {"stored", change.stored}, {"active", change.active}});
}

void drop_relocation_hints(const storage::Database& db, const PidRules& rules) {
    const auto change = rule_change(db, "pid.track", rules.track);
    if (!change) {
        return;
    }
    warn_change("track spec changed; dropping the relocation hints written under the old one",
                *change);
    auto guard = storage::write_lock(db);
    auto connection = db.acquire();
    const auto cleared =
        connection->cached("UPDATE track SET pid = NULL WHERE pid IS NOT NULL").run();
    if (cleared > 0) {
        util::log_warn(rule_changes_target,
                       "relocation hints dropped; the next scan writes them again under "
                       "the new spec",
                       {{"cleared", cleared}});
    }
}

struct ArtistMove {
    std::string old_id;
    std::string temporary_id;
    std::string new_id;
};

void move_artist_user_data(const storage::Database& db, const PidRules& rules) {
    std::vector<ArtistMove> moves;
    {
        auto connection = db.acquire();
        auto stmt = connection->cached("SELECT id, library_id, name FROM artist");
        for (storage::Row row : stmt.rows()) {
            std::string id = storage::col_text(row, "id");
            const util::Uuid library = storage::col_uuid(row, "library_id");
            const std::string name = storage::col_text(row, "name");
            std::string fresh = artist_pid(rules, library, name).to_string();
            if (fresh != id) {
                std::string temporary = std::string(remap_prefix) + fresh;
                moves.push_back({std::move(id), std::move(temporary), std::move(fresh)});
            }
        }
    }
    if (moves.empty()) {
        return;
    }
    std::int64_t moved = 0;
    {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        // Through temporary ids first, so that two artists exchanging ids lose nothing.
        for (const auto& move : moves) {
            move_entity_id(*tx, move.old_id, move.temporary_id);
        }
        for (const auto& move : moves) {
            moved += move_entity_id(*tx, move.temporary_id, move.new_id);
        }
        tx.commit();
    }
    if (moved > 0) {
        util::log_warn(rule_changes_target,
                       "favourites and ratings moved onto the artist identifiers the new "
                       "rule derives",
                       {{"rows", moved}});
    }
}

} // namespace

std::int64_t move_entity_id(storage::Connection& transaction, std::string_view from,
                            std::string_view to) {
    auto& tx = transaction;
    std::int64_t moved = tx.cached("UPDATE OR IGNORE user_star SET entity_id = ? WHERE "
                                   "entity_type = 'artist' AND entity_id = ?")
                             .bind(1, to)
                             .bind(2, from)
                             .run();
    tx.cached("DELETE FROM user_star WHERE entity_type = 'artist' AND entity_id = ?")
        .bind(1, from)
        .run();
    moved += tx.cached("UPDATE OR IGNORE user_rating SET entity_id = ? WHERE "
                       "entity_type = 'artist' AND entity_id = ?")
                 .bind(1, to)
                 .bind(2, from)
                 .run();
    tx.cached("DELETE FROM user_rating WHERE entity_type = 'artist' AND entity_id = ?")
        .bind(1, from)
        .run();
    return moved;
}

void apply_rule_changes(const storage::Database& db, const PidRules& rules) {
    drop_relocation_hints(db, rules);

    std::vector<RuleChange> changes;
    if (auto change = rule_change(db, "pid.album", rules.album)) {
        changes.push_back(std::move(*change));
    }
    const auto artist = rule_change(db, "pid.artist", rules.artist);
    if (artist) {
        changes.push_back(*artist);
    }
    if (changes.empty()) {
        return;
    }
    for (const auto& change : changes) {
        warn_change("catalogue identity setting changed since the last scan", change);
    }
    if (artist) {
        move_artist_user_data(db, rules);
    }
    const auto marked = request_full_rescan(db);
    util::log_warn(rule_changes_target,
                   "every library will be rescanned in full so its identifiers follow the "
                   "new rule",
                   {{"libraries", marked}});
}

} // namespace tarnwick::catalog
