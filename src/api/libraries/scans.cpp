#include "api/libraries/scans.hpp"

#include <memory>

#include "api/auth/access.hpp"
#include "api/libraries/library_json.hpp"
#include "catalog/scan_jobs.hpp"
#include "catalog/server_properties.hpp"
#include "http/api_error.hpp"
#include "http/body.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "library/scan/scanner.hpp"
#include "json/library_requests.hpp"
#include "json/requests.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::libraries {

namespace {

using http::ApiError;
namespace purge = library::lifecycle;

// A page of a library's scan history: a screenful by default, a hundred at most (each entry
// carries up to a hundred error files).
constexpr std::int64_t default_history_page = 20;
constexpr std::int64_t max_history_page = 100;

// The scan when the caller is a member of its library; 404 otherwise, a missing scan alike.
storage::rows::ScanJobRecord member_scan(const state::AppState& state,
                                         const http::Request& request) {
    std::optional<storage::rows::ScanJobRecord> scan;
    try {
        scan = tarnwick::catalog::scan_for_member(*state.db, auth::path_id(request, "scan_id"),
                                                  auth::caller(request).account_id);
    } catch (const storage::Error& e) {
        throw http::ApiErrorException(http::log_database_failure(e.what()));
    }
    if (!scan) {
        throw http::ApiErrorException(ApiError::Kind::NotFound);
    }
    return std::move(*scan);
}

// Feeds the stream from the scan's progress channel. Records are taken only when the stream
// can write, so a client that reads slowly falls behind in the channel's ring, where the
// oldest records are dropped for it without a word, rather than in the connection's buffer.
// Records the snapshot already holds (published between the subscription and its read) are
// passed over, so the stream never steps back.
void follow(const std::shared_ptr<http::ChannelBody>& body,
            library::scan::ProgressReceiver receiver,
            const storage::rows::ScanJobRecord& snapshot) {
    auto shared = std::make_shared<library::scan::ProgressReceiver>(std::move(receiver));
    // Weak: the body owns the source, which owns the receiver, which owns this hook.
    std::weak_ptr<http::ChannelBody> weak = body;
    shared->on_ready([weak] {
        if (auto stream = weak.lock()) {
            stream->notify();
        }
    });
    const bool over = snapshot.status != "queued" && snapshot.status != "running";
    body->set_source(
        [shared, status = snapshot.status, processed = snapshot.processed_files, over] {
            http::ChannelBody::Pulled pulled;
            while (auto record = shared->try_recv()) {
                if (record->status == status && (over || record->processed_files < processed)) {
                    continue;
                }
                pulled.pieces.push_back(scan_event("progress", *record));
            }
            pulled.end = shared->ended();
            return pulled;
        });
}

} // namespace

std::string scan_event(std::string_view name, const storage::rows::ScanJobRecord& record) {
    std::string out = "event: ";
    out += name;
    out += "\ndata: ";
    // The JSON is compact: strings escape their line breaks, so one data line holds it all.
    std::string json = json::new_buffer();
    to_json(json, record);
    out += json;
    out += "\n\n";
    return out;
}

http::Response start_scan(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto& principal = auth::caller(request);
    const auto account = principal.account_id;
    if (!state.scanner) {
        throw http::ApiErrorException(ApiError::Kind::ServiceUnavailable);
    }
    if (json::ScanRequestQuery::from_query(request.query).full.value_or(false)) {
        // The mark is read when the scan starts and cleared when a scan completes, so a full
        // scan interrupted by a restart resumes as one.
        // Those who may not ask for a scan are answered as a plain request would answer them:
        // as if the library did not exist.
        try {
            {
                auto conn = state.db->acquire(request.context.deadline);
                purge::require_maintainer(*conn, library_id, account, auth::admin_claim(principal));
            }
            tarnwick::catalog::request_full_rescan_of(*state.db, library_id,
                                                      request.context.deadline);
        } catch (const util::ServiceError& e) {
            if (e.kind() == util::ServiceError::Kind::Forbidden) {
                throw http::ApiErrorException(ApiError::Kind::NotFound);
            }
            throw;
        } catch (const storage::Error& e) {
            throw http::ApiErrorException(http::log_database_failure(e.what()));
        }
    }
    const ScanQueuedResponse queued{
        library::scan::request_scan(*state.scanner, library_id, account)};
    return http::json_response([&](std::string& out) { to_json(out, queued); }, 202);
}

http::Response list_scans(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto query = json::PageQuery::from_query(request.query);
    const std::int64_t limit = query.limit.value_or(default_history_page);
    const std::int64_t offset = query.offset.value_or(0);
    if (offset < 0 || limit < 1 || limit > max_history_page) {
        throw http::ApiErrorException(ApiError::Kind::Validation);
    }
    const auto& principal = auth::caller(request);
    std::vector<tarnwick::catalog::ScanHistoryEntry> history;
    try {
        auto conn = state.db->acquire(request.context.deadline);
        purge::require_maintainer(*conn, library_id, principal.account_id,
                                  auth::admin_claim(principal));
        history = tarnwick::catalog::scan_history(*conn, library_id, limit, offset);
    } catch (const storage::Error& e) {
        throw http::ApiErrorException(http::log_database_failure(e.what()));
    }
    return http::json_response([&](std::string& out) {
        json::write_record_list(out, history,
                                [](std::string& o, const auto& entry) { to_json(o, entry); });
    });
}

http::Response scan_status(const state::AppState& state, http::Request& request) {
    const storage::rows::ScanJobRecord scan = member_scan(state, request);
    return http::json_response([&](std::string& out) { to_json(out, scan); });
}

http::Response scan_events(const state::AppState& state, http::Request& request) {
    // The progress first, then the row as the snapshot (and the caller's access; a refused
    // caller's subscription goes unread): every state after it comes through the subscription,
    // and a scan that ended before the subscription (its channel goes once its last state is
    // written) has that state in the snapshot. The other way round, a scan ending between the
    // two left a stream of a running scan that then just ended.
    std::optional<library::scan::ProgressReceiver> receiver;
    if (request.method != "HEAD" && state.scanner) {
        receiver = state.scanner->subscribe_progress(auth::path_id(request, "scan_id"));
    }
    const storage::rows::ScanJobRecord snapshot = member_scan(state, request);
    auto body = std::make_shared<http::ChannelBody>(
        std::chrono::duration_cast<std::chrono::milliseconds>(keep_alive_interval),
        [] { return std::string(":\n\n"); });
    body->send(scan_event("snapshot", snapshot));
    if (receiver) {
        follow(body, std::move(*receiver), snapshot);
    } else {
        body->close();
    }
    auto response = http::channel_response(200, std::move(body));
    response.headers.set("content-type", "text/event-stream");
    response.headers.set("cache-control", "no-cache");
    return response;
}

} // namespace tarnwick::api::libraries
