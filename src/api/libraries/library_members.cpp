#include "api/libraries/library_members.hpp"

#include "api/auth/access.hpp"
#include "http/api_error.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "storage/libraries/library_members.hpp"
#include "util/clock.hpp"
#include "json/library_requests.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::libraries {

namespace {

using http::ApiError;

using storage::libraries::LibraryMember;

[[noreturn]] void database_failure(const storage::Error& e) {
    throw http::ApiErrorException(http::log_database_failure(e.what()));
}

void write_member(std::string& out, const LibraryMember& member) {
    json::Object obj = json::begin_object(out, 4);
    json::field_uuid(obj, "user_id", member.user_id);
    json::field_str(obj, "username", member.username);
    json::field_str(obj, "role", member.role);
    json::field_i64(obj, "created_at", member.created_at);
    json::end_object(obj);
}

} // namespace

http::Response list_library_members(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    std::vector<LibraryMember> members;
    try {
        members = storage::libraries::members_seen_by(*state.db, request.context.deadline,
                                                      library_id, auth::caller(request).account_id);
    } catch (const storage::Error& e) {
        database_failure(e);
    }
    if (members.empty()) {
        throw http::ApiErrorException(ApiError::Kind::NotFound);
    }
    return http::json_response(
        [&](std::string& out) { json::write_record_list(out, members, write_member); });
}

http::Response set_library_member(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto user_id = auth::path_id(request, "user_id");
    const auto& body = request.body_as<json::SetLibraryMemberRequest>();
    if (body.role == "owner") {
        throw http::ApiErrorException(ApiError::Kind::Validation);
    }
    try {
        if (!storage::accounts::find_by_id(*state.db, user_id)) {
            throw http::ApiErrorException(ApiError::Kind::Validation);
        }
        if (!storage::libraries::library_exists(*state.db, request.context.deadline, library_id)) {
            throw http::ApiErrorException(ApiError::Kind::Validation);
        }
        const std::int64_t now = util::now_millis();
        auto guard = storage::write_lock(*state.db, request.context.deadline);
        auto tx = storage::begin_immediate(*state.db);
        // An administrator's PUT replaces the role whatever it was, the owner's included.
        storage::libraries::set_member(*tx, auth::caller(request).account_id, library_id, user_id,
                                       body.role, now, false);
        tx.commit();
    } catch (const storage::Error& e) {
        database_failure(e);
    }
    return http::empty_response(204);
}

http::Response remove_library_member(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto user_id = auth::path_id(request, "user_id");
    bool removed = false;
    try {
        const std::int64_t now = util::now_millis();
        auto guard = storage::write_lock(*state.db, request.context.deadline);
        auto tx = storage::begin_immediate(*state.db);
        removed = storage::libraries::remove_member(*tx, auth::caller(request).account_id,
                                                    library_id, user_id, now);
        tx.commit();
    } catch (const storage::Error& e) {
        database_failure(e);
    }
    if (!removed) {
        throw http::ApiErrorException(ApiError::Kind::NotFound);
    }
    return http::empty_response(204);
}

} // namespace tarnwick::api::libraries
