#include "api/libraries/scans.hpp"

#include <memory>

#include "api/auth/access.hpp"
#include "api/libraries/library_json.hpp"
#include "catalog/scan_jobs.hpp"
#include "http/api_error.hpp"
#include "http/body.hpp"
#include "library/scan/scanner.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::libraries::scan_api {

namespace {

using http::ApiError;

// The scan when the caller is a member of its library; 404 otherwise, a missing scan alike.
storage::ScanJobRecord member_scan(const services::AppState& state, const http::Request& request) {
    std::optional<storage::ScanJobRecord> scan;
    try {
        scan = tarnwick::catalog::scan_jobs::scan_for_member(
            *state.db, auth::access::path_id(request, "scan_id"),
            auth::access::caller(request).account_id);
    } catch (const storage::Error& e) {
        throw http::ApiErrorException(http::error::log_database_failure(e.what()));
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
            library::scan::scanner::ProgressReceiver receiver,
            const storage::ScanJobRecord& snapshot) {
    auto shared = std::make_shared<library::scan::scanner::ProgressReceiver>(std::move(receiver));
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

std::string scan_event(std::string_view name, const storage::ScanJobRecord& record) {
    std::string out = "event: ";
    out += name;
    out += "\ndata: ";
    // The JSON is compact: strings escape their line breaks, so one data line holds it all.
    std::string json = json::json_out::new_buffer();
    json_writers::to_json(json, record);
    out += json;
    out += "\n\n";
    return out;
}

http::Response start_scan(const services::AppState& state, http::Request& request) {
    const auto library_id = auth::access::path_id(request, "library_id");
    const auto account = auth::access::caller(request).account_id;
    if (!state.scanner) {
        throw http::ApiErrorException(ApiError::Kind::ServiceUnavailable);
    }
    const json_writers::ScanQueuedResponse queued{
        library::scan::scanner::request_scan(*state.scanner, library_id, account)};
    return http::api_response::json([&](std::string& out) { json_writers::to_json(out, queued); },
                                    202);
}

http::Response scan_status(const services::AppState& state, http::Request& request) {
    const storage::ScanJobRecord scan = member_scan(state, request);
    return http::api_response::json([&](std::string& out) { json_writers::to_json(out, scan); });
}

http::Response scan_events(const services::AppState& state, http::Request& request) {
    // The progress first, then the row as the snapshot (and the caller's access; a refused
    // caller's subscription goes unread): every state after it comes through the subscription,
    // and a scan that ended before the subscription (its channel goes once its last state is
    // written) has that state in the snapshot. The other way round, a scan ending between the
    // two left a stream of a running scan that then just ended.
    std::optional<library::scan::scanner::ProgressReceiver> receiver;
    if (request.method != "HEAD" && state.scanner) {
        receiver = state.scanner->subscribe_progress(auth::access::path_id(request, "scan_id"));
    }
    const storage::ScanJobRecord snapshot = member_scan(state, request);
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

} // namespace tarnwick::api::libraries::scan_api
