#include "remote/radio/radio_stations.hpp"

#include "config/config_urls.hpp"
#include "storage/database.hpp"
#include "storage/rows/user_rows.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/saturating.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::remote::radio {

std::string validate_http_url(std::string_view text) {
    const std::string_view trimmed = util::trim(text);
    // Counted before any parse, so an over-long text costs no parsing.
    if (trimmed.empty() || util::char_count(trimmed) > max_address_chars) {
        throw util::ServiceError::invalid();
    }
    try {
        const config::Url parsed = config::parse_url(trimmed);
        if (parsed.scheme != "http" && parsed.scheme != "https") {
            throw util::ServiceError::invalid();
        }
    } catch (const config::UrlError&) {
        throw util::ServiceError::invalid();
    }
    return std::string(trimmed);
}

std::optional<std::string> validate_optional_url(const std::optional<std::string>& text) {
    if (!text || util::trim(*text).empty()) {
        return std::nullopt;
    }
    return validate_http_url(*text);
}

bool allow_artwork_fetch(services::artwork::ArtworkFetchBudget& budget, const util::Uuid& account,
                         std::int64_t now_ms) {
    auto& shard = budget.shard_of(account);
    std::lock_guard guard(shard.lock);
    auto [at, inserted] =
        shard.windows.try_emplace(account, services::artwork::ArtworkFetchWindow{now_ms, 0});
    auto& window = at->second;
    if (!inserted) {
        if (util::saturating_sub(now_ms, window.window_start) >= window_ms) {
            window = services::artwork::ArtworkFetchWindow{now_ms, 0};
        }
    }
    if (window.count >= fetches_per_window) {
        return false;
    }
    ++window.count;
    return true;
}

namespace {

constexpr std::string_view station_columns =
    "SELECT id, name, stream_url, homepage_url, image_url, artwork_hash, created_at, updated_at "
    "FROM radio_station ";

// The checked fields of a save: the name trimmed, the addresses as the checks return them.
struct CheckedInput {
    std::string name;
    std::string stream_url;
    std::optional<std::string> homepage_url;
    bool image_given = false;
    std::optional<std::string> image_url; // given: absent means cleared
};

CheckedInput check_input(const StationInput& input) {
    CheckedInput out;
    const std::string_view name = util::trim(input.name);
    if (name.empty() || util::char_count(name) > max_name_chars) {
        throw util::ServiceError::invalid();
    }
    out.name = std::string(name);
    out.stream_url = validate_http_url(input.stream_url);
    out.homepage_url = validate_optional_url(input.homepage_url);
    if (!input.image_url.absent()) {
        out.image_given = true;
        if (input.image_url.has_value()) {
            out.image_url = validate_optional_url(input.image_url.value);
        }
    }
    return out;
}

} // namespace

storage::rows::RadioStation get_station(const storage::Database& db, const util::Uuid& account,
                                        const util::Uuid& station_id) {
    return storage::service_call([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(std::string(station_columns) + "WHERE user_id=? AND id=?");
        stmt.bind(1, account.to_string()).bind(2, station_id.to_string());
        if (!stmt.step()) {
            throw util::ServiceError::not_found();
        }
        return storage::rows::decode_station_row(stmt.row());
    });
}

std::vector<storage::rows::RadioStation> list_stations(const storage::Database& db,
                                                       const util::Uuid& account) {
    return storage::service_call([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(std::string(station_columns) +
                                 "WHERE user_id=? ORDER BY name COLLATE NOCASE, id");
        stmt.bind(1, account.to_string());
        return storage::rows::collect_radio_stations(stmt);
    });
}

storage::rows::RadioStation create_station(const services::ServiceState& state,
                                           const util::Uuid& account, const StationInput& input,
                                           const ImageSeams& seams) {
    const CheckedInput checked = check_input(input);
    const util::Uuid id = util::Uuid::v4();
    storage::service_call([&] {
        const std::int64_t now = util::now_millis();
        auto guard = storage::write_lock(*state.db);
        auto tx = storage::begin_immediate(*state.db);
        auto count = tx->cached("SELECT COUNT(*) FROM radio_station WHERE user_id=?");
        count.bind(1, account.to_string());
        count.step();
        const bool full = count.row().integer(0) >= max_stations;
        count.reset();
        if (full) {
            throw util::ServiceError::conflict();
        }
        auto stmt = tx->cached("INSERT INTO radio_station (id, user_id, name, stream_url, "
                               "homepage_url, image_url, artwork_hash, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?)");
        stmt.bind(1, id.to_string())
            .bind(2, account.to_string())
            .bind(3, checked.name)
            .bind(4, checked.stream_url)
            .bind(5, checked.homepage_url)
            .bind(6, checked.image_url)
            .bind(7, now)
            .bind(8, now);
        stmt.run();
        tx.commit();
    });
    if (checked.image_url) {
        fetch_station_image(state, account, id, *checked.image_url, seams);
    }
    return get_station(*state.db, account, id);
}

storage::rows::RadioStation update_station(const services::ServiceState& state,
                                           const util::Uuid& account, const util::Uuid& station_id,
                                           const StationInput& input, const ImageSeams& seams) {
    const CheckedInput checked = check_input(input);
    const std::int64_t now = util::now_millis();
    std::optional<std::string> kept_hash;
    storage::service_call([&] {
        auto guard = storage::write_lock(*state.db);
        auto tx = storage::begin_immediate(*state.db);
        auto current = tx->cached(
            "SELECT image_url, artwork_hash FROM radio_station WHERE user_id=? AND id=?");
        current.bind(1, account.to_string()).bind(2, station_id.to_string());
        if (!current.step()) {
            throw util::ServiceError::not_found(); // the transaction rolls back unwritten
        }
        const auto stored_url = storage::col_opt_text(current.row(), "image_url");
        const auto stored_hash = storage::col_opt_text(current.row(), "artwork_hash");
        current.reset();
        if (!checked.image_given) {
            auto stmt = tx->cached("UPDATE radio_station SET name=?, stream_url=?, homepage_url=?, "
                                   "updated_at=? WHERE user_id=? AND id=?");
            stmt.bind(1, checked.name)
                .bind(2, checked.stream_url)
                .bind(3, checked.homepage_url)
                .bind(4, now)
                .bind(5, account.to_string())
                .bind(6, station_id.to_string());
            stmt.run();
        } else {
            kept_hash = keep_artwork_if_same(stored_url, stored_hash, checked.image_url);
            auto stmt = tx->cached("UPDATE radio_station SET name=?, stream_url=?, homepage_url=?, "
                                   "image_url=?, artwork_hash=?, updated_at=? "
                                   "WHERE user_id=? AND id=?");
            stmt.bind(1, checked.name)
                .bind(2, checked.stream_url)
                .bind(3, checked.homepage_url)
                .bind(4, checked.image_url)
                .bind(5, kept_hash)
                .bind(6, now)
                .bind(7, account.to_string())
                .bind(8, station_id.to_string());
            stmt.run();
        }
        tx.commit();
    });
    if (checked.image_url) {
        if (!kept_hash || !http::stored_artwork(state, *kept_hash)) {
            fetch_station_image(state, account, station_id, *checked.image_url, seams);
        }
    }
    return get_station(*state.db, account, station_id);
}

void delete_station(const storage::Database& db, const util::Uuid& account,
                    const util::Uuid& station_id) {
    storage::service_call([&] {
        auto guard = storage::write_lock(db);
        auto conn = db.acquire();
        auto stmt = conn->cached("DELETE FROM radio_station WHERE user_id=? AND id=?");
        stmt.bind(1, account.to_string()).bind(2, station_id.to_string());
        if (stmt.run() == 0) {
            throw util::ServiceError::not_found();
        }
    });
}

std::optional<std::string> keep_artwork_if_same(const std::optional<std::string>& stored_url,
                                                const std::optional<std::string>& stored_hash,
                                                const std::optional<std::string>& new_url) {
    if (stored_url && new_url && *stored_url == *new_url) {
        return stored_hash;
    }
    return std::nullopt;
}

void fetch_station_image(const services::ServiceState& state, const util::Uuid& account,
                         const util::Uuid& station_id, const std::string& image_url,
                         const ImageSeams& seams) {
    if (!state.services->remote_artwork.enabled) {
        return;
    }
    if (!allow_artwork_fetch(*state.services->artwork_fetch_budget, account, util::now_millis())) {
        util::log_warn(log_target, "remote artwork not fetched",
                       {{"subject", "station image"}, {"reason", "hourly budget spent"}});
        return;
    }
    const auto fetched =
        http::fetch_remote_artwork(state, image_url, "station image", true, seams.resolve);
    if (!fetched) {
        return; // logged by the artwork road
    }
    storage::service_call([&] {
        const std::int64_t now = util::now_millis();
        auto guard = storage::write_lock(*state.db);
        auto tx = storage::begin_immediate(*state.db);
        http::insert_artwork_row(*tx, fetched->hash, fetched->format, "station", fetched->byte_size,
                                 now);
        // Only while the station still carries the address that was fetched.
        auto stmt = tx->cached("UPDATE radio_station SET artwork_hash=? WHERE user_id=? AND id=? "
                               "AND image_url=?");
        stmt.bind(1, fetched->hash)
            .bind(2, account.to_string())
            .bind(3, station_id.to_string())
            .bind(4, image_url);
        stmt.run();
        tx.commit();
    });
}

} // namespace tarnwick::remote::radio
