#include "remote/enrichment/portrait_search.hpp"

#include <limits>
#include <set>
#include <thread>

#include "remote/enrichment/deezer.hpp"
#include "remote/http/image_fetch.hpp"
#include "services/artwork/artist_images.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/run_workers.hpp"
#include "util/saturating.hpp"
#include "util/text.hpp"

namespace tarnwick::remote::enrichment {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLiveSearchSql =
    "SELECT id FROM artist_image_search WHERE artist_id=? AND query_key=? AND complete=1 AND "
    "expires_at>? ORDER BY expires_at DESC LIMIT 1";
constexpr std::string_view kCandidatesSql =
    "SELECT deezer_id, name, fans, artwork_hash FROM artist_image_candidate WHERE search_id=? "
    "ORDER BY position";
constexpr std::string_view kFetchingSql =
    "SELECT 1 FROM artist_image_search WHERE searched_by=? AND complete=0 AND searched_at>? "
    "LIMIT 1";
constexpr std::string_view kInsertSearchSql =
    "INSERT INTO artist_image_search (id, artist_id, query_key, searched_by, searched_at) "
    "VALUES (?, ?, ?, ?, ?)";
constexpr std::string_view kCompleteSql =
    "UPDATE artist_image_search SET complete=1, expires_at=? WHERE id=? AND complete=0";
constexpr std::string_view kInsertCandidateSql =
    "INSERT INTO artist_image_candidate (search_id, position, deezer_id, name, fans, "
    "artwork_hash) VALUES (?, ?, ?, ?, ?, ?)";
constexpr std::string_view kPickSql =
    "SELECT c.artwork_hash FROM artist_image_candidate c JOIN artist_image_search s ON "
    "s.id=c.search_id WHERE s.artist_id=? AND c.deezer_id=? AND s.complete=1 AND s.expires_at>? "
    "ORDER BY s.searched_at DESC LIMIT 1";

using util::saturating_add;
using util::saturating_sub;

struct Kept {
    storage::rows::ArtistImageCandidate candidate;
    std::string format;
    std::int64_t byte_size = 0;
};

// The time left before the deadline, never more than `cap`.
std::chrono::nanoseconds bounded(std::chrono::nanoseconds cap, Clock::time_point deadline) {
    return std::min<std::chrono::nanoseconds>(
        cap, std::max(Clock::duration::zero(), deadline - Clock::now()));
}

// A failed search leaves nothing behind and no longer blocks its account.
void delete_unfinished(const storage::Database& db, const util::Uuid& search_id) {
    try {
        auto guard = storage::write_lock(db);
        auto conn = db.acquire();
        auto stmt = conn->cached("DELETE FROM artist_image_search WHERE id=? AND complete=0");
        stmt.bind(1, search_id.to_string());
        stmt.run();
    } catch (const std::exception& error) {
        util::log_warn(portrait_search_log_target, "could not delete a failed portrait search",
                       {{"error", error.what()}});
    }
}

Outcome complete(const storage::Database& db, const util::Uuid& search_id, std::int64_t deadline_ms,
                 const std::vector<Kept>& kept) {
    return storage::service_call([&]() -> Outcome {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        const std::int64_t now = util::now_millis();
        if (now >= deadline_ms) {
            // Another search of the account may have been allowed already.
            auto drop = tx->cached("DELETE FROM artist_image_search WHERE id=?");
            drop.bind(1, search_id.to_string());
            drop.run();
            tx.commit();
            return util::ServiceError::unavailable();
        }
        auto done = tx->cached(kCompleteSql);
        done.bind(1, saturating_add(now, result_lifetime_ms)).bind(2, search_id.to_string());
        if (done.run() == 0) {
            return util::ServiceError::not_found(); // swept, or its artist deleted
        }
        Candidates out;
        std::int64_t position = 0;
        for (const Kept& one : kept) {
            http::insert_artwork_row(*tx, one.candidate.artwork_hash, one.format, "deezer",
                                     one.byte_size, now);
            auto insert = tx->cached(kInsertCandidateSql);
            insert.bind(1, search_id.to_string()).bind(2, position++);
            insert.bind(3, one.candidate.deezer_id).bind(4, one.candidate.name);
            if (one.candidate.fans) {
                insert.bind(5, *one.candidate.fans);
            } else {
                insert.bind_null(5);
            }
            insert.bind(6, one.candidate.artwork_hash);
            insert.run();
            out.push_back(one.candidate);
        }
        tx.commit();
        return out;
    });
}

Candidates read_candidates(storage::Connection& conn, const std::string& search_id) {
    Candidates out;
    auto stmt = conn.cached(kCandidatesSql);
    stmt.bind(1, search_id);
    while (stmt.step()) {
        out.push_back(storage::rows::ArtistImageCandidate::from_row(stmt.row()));
    }
    return out;
}

} // namespace

std::optional<QueryKey> query_key(std::string_view query) {
    const std::string_view trimmed = util::trim(query);
    const std::size_t length = util::char_count(trimmed);
    if (length == 0 || length > query_limit) {
        return std::nullopt;
    }
    return QueryKey{std::string(trimmed), util::lower_key(trimmed)};
}

std::optional<std::future<Outcome>> SearchRunner::submit(Work work) {
    auto job = std::make_unique<Job>();
    job->work = std::move(work);
    auto future = job->promise.get_future();
    if (!jobs_.push(std::move(job))) {
        return std::nullopt;
    }
    return future;
}

void SearchRunner::run(std::stop_token stop, std::size_t workers) {
    const auto work = [this, &stop] {
        while (auto job = jobs_.pop(stop)) {
            try {
                job->promise.set_value(job->work(stop));
            } catch (...) {
                job->promise.set_exception(std::current_exception());
            }
        }
    };
    util::run_workers(workers, work, [this] { jobs_.close(); });
}

bool deezer_configured(const std::shared_ptr<enrichment::MetadataProviders>& providers) {
    return providers && providers->find(storage::metadata::Provider::Deezer) != nullptr;
}

Outcome run_portrait_search(const storage::Database& db, const std::filesystem::path& artwork_dir,
                            const enrichment::MetadataProviders& providers,
                            const util::Uuid& search_id, const std::string& text,
                            Clock::time_point deadline, std::int64_t deadline_ms,
                            const std::stop_token& stop, const http::Resolver& resolve) {
    enrichment::ProviderClient* deezer = providers.find(storage::metadata::Provider::Deezer);
    const auto fail = [&](util::ServiceError error) -> Outcome {
        // Cut by the server's stop: the row is left for the next boot.
        if (!stop.stop_requested()) {
            delete_unfinished(db, search_id);
        }
        return error;
    };
    try {
        if (!deezer) {
            return fail(util::ServiceError::unavailable());
        }
        if (!http::wait_turn(deezer->gate, stop)) {
            return fail(util::ServiceError::unavailable());
        }
        auto found = search_deezer_artists(*deezer, bounded(providers.request_timeout, deadline),
                                           text, &stop);
        if (auto* error = std::get_if<enrichment::PortraitLookupError>(&found)) {
            util::log_warn(handle_target, "portrait candidates unreached",
                           {{"provider", "deezer"}, {"verdict", error->text()}});
            return fail(util::ServiceError::unavailable());
        }
        std::vector<Kept> kept;
        std::set<std::int64_t> ids;
        for (const auto& hit : std::get<std::vector<DeezerArtistHit>>(found)) {
            if (kept.size() >= candidate_limit) {
                break;
            }
            if (ids.contains(hit.id)) {
                continue;
            }
            const auto picture = preview_picture(hit);
            if (!picture) {
                continue;
            }
            if (!http::wait_turn(deezer->gate, stop) || Clock::now() >= deadline) {
                return fail(util::ServiceError::unavailable());
            }
            auto image = http::fetch_image(bounded(providers.request_timeout, deadline), *picture,
                                           deezer->image_hosts, resolve, &stop, deadline);
            if (stop.stop_requested() || Clock::now() >= deadline) {
                return fail(util::ServiceError::unavailable());
            }
            if (auto* refused = std::get_if<http::ImageFetchError>(&image)) {
                if (refused->kind == http::ImageFetchError::Kind::Unreached ||
                    refused->kind == http::ImageFetchError::Kind::Status) {
                    util::log_warn(handle_target, "portrait candidate preview unreached",
                                   {{"provider", "deezer"}, {"verdict", refused->text()}});
                }
                continue;
            }
            const auto& preview = std::get<http::FetchedImage>(image);
            try {
                services::artwork::store_image(artwork_dir, preview);
            } catch (const std::exception&) {
                continue;
            }
            ids.insert(hit.id);
            Kept one;
            one.candidate.deezer_id = hit.id;
            one.candidate.name = hit.name;
            one.candidate.fans = hit.nb_fan;
            one.candidate.artwork_hash = preview.hash;
            one.format = preview.extension;
            one.byte_size = static_cast<std::int64_t>(preview.bytes.size());
            kept.push_back(std::move(one));
        }
        // Past the deadline the completing transaction deletes the row itself.
        return complete(db, search_id, deadline_ms, kept);
    } catch (const util::ServiceError& error) {
        return fail(error);
    } catch (const std::exception& error) {
        return fail(util::ServiceError::database(error.what()));
    }
}

Candidates list_candidates(const remote::RemoteState& state,
                           const std::shared_ptr<enrichment::MetadataProviders>& providers,
                           const util::Uuid& account, const util::Uuid& artist_id,
                           std::string_view query, std::optional<Clock::time_point> wait_until) {
    if (!deezer_configured(providers)) {
        throw util::ServiceError::not_found();
    }
    const auto key = query_key(query);
    if (!key) {
        throw util::ServiceError::invalid();
    }
    const storage::Database& db = *state.db;
    Clock::time_point deadline;
    std::int64_t deadline_ms = 0;
    util::Uuid search_id;
    std::optional<Candidates> reused = storage::service_call([&]() -> std::optional<Candidates> {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        services::artwork::artist_membership(*tx, account, artist_id);
        const std::int64_t now = util::now_millis();
        const std::int64_t window = state.services->portrait_search_limit_ms
                                        ? state.services->portrait_search_limit_ms->load()
                                        : fetch_window_ms;
        deadline = Clock::now() + std::chrono::milliseconds(window);
        deadline_ms = saturating_add(now, window);
        auto live = tx->cached(kLiveSearchSql);
        live.bind(1, artist_id.to_string()).bind(2, key->key).bind(3, now);
        if (live.step()) {
            const std::string id(live.row().text(0));
            Candidates candidates = read_candidates(*tx, id);
            tx.commit();
            return candidates;
        }
        auto fetching = tx->cached(kFetchingSql);
        fetching.bind(1, account.to_string()).bind(2, saturating_sub(now, window));
        if (fetching.step()) {
            throw util::ServiceError::busy();
        }
        search_id = util::Uuid::v4();
        auto insert = tx->cached(kInsertSearchSql);
        insert.bind(1, search_id.to_string()).bind(2, artist_id.to_string()).bind(3, key->key);
        insert.bind(4, account.to_string()).bind(5, now);
        insert.run();
        tx.commit();
        return std::nullopt;
    });
    if (reused) {
        return std::move(*reused);
    }
    auto runner = state.remote->portrait_searches;
    std::optional<std::future<Outcome>> pending;
    if (runner) {
        pending =
            runner->submit([db = *state.db, dir = state.artwork_dir, providers, search_id,
                            text = key->text, deadline, deadline_ms](const std::stop_token& stop) {
                return run_portrait_search(db, dir, *providers, search_id, text, deadline,
                                           deadline_ms, stop);
            });
    }
    if (!pending) {
        delete_unfinished(db, search_id);
        throw util::ServiceError::unavailable();
    }
    if (wait_until && pending->wait_until(*wait_until) != std::future_status::ready) {
        throw util::ServiceError::unavailable(); // the route's time-out answers; the search runs on
    }
    Outcome outcome;
    try {
        outcome = pending->get();
    } catch (...) {
        throw util::ServiceError::unavailable(); // dropped at stop, or the task failed
    }
    if (auto* error = std::get_if<util::ServiceError>(&outcome)) {
        throw *error;
    }
    return std::get<Candidates>(std::move(outcome));
}

void pick_deezer_portrait(const storage::Database& db, const util::Uuid& account,
                          const util::Uuid& artist_id, std::int64_t deezer_id,
                          std::optional<Clock::time_point> deadline) {
    storage::service_call([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        const util::Uuid library = services::artwork::artist_membership(*tx, account, artist_id);
        const std::int64_t now = util::now_millis();
        auto find = tx->cached(kPickSql);
        find.bind(1, artist_id.to_string()).bind(2, deezer_id).bind(3, now);
        if (!find.step()) {
            throw util::ServiceError::invalid(); // only what a live search offered can be picked
        }
        const std::string hash(find.row().text(0));
        try {
            services::artwork::set_image_choice(*tx, artist_id,
                                                services::artwork::ImageKind::Portrait, hash,
                                                "deezer", account, now);
        } catch (const storage::Error& error) {
            if (error.extended_code() == 787 /* SQLITE_CONSTRAINT_FOREIGNKEY */) {
                throw util::ServiceError::invalid();
            }
            throw;
        }
        services::artwork::announce_artist_change(*tx, library, artist_id, now);
        tx.commit();
    });
}

} // namespace tarnwick::remote::enrichment
