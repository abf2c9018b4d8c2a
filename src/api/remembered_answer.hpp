#pragma once

// Whole JSON answers of one account remembered as their text (http/kept_answer.hpp: the text and
// its compressed forms) until a commit writes a table their read looked at
// (catalog/remembered.hpp), for answers made only of stored rows: the same request then costs
// no statement, no writing and, once each form is made, no compression, and the I/O side answers
// it when its form is made. A refusal or a failed read is thrown, never kept.
//
//     return api::remembered_answer(state, request, storage::VerifiedKind::Playlist, id_text,
//                                   [&](std::string& out) { write(out, read()); });

#include <memory>
#include <optional>
#include <string>

#include "api/auth/access.hpp"
#include "catalog/remembered.hpp"
#include "http/api_error.hpp"
#include "http/kept_answer.hpp"
#include "state/app_state.hpp"
#include "json/writer.hpp"

namespace tarnwick::api {

// The answer `write` gives (its statements run on the calling thread, where they are watched),
// or the one kept for the caller and `scope` (every other input of the answer, as text).
template <class Write>
http::Response remembered_answer(const state::AppState& state, http::Request& request,
                                 storage::VerifiedKind kind, const std::string& scope,
                                 Write&& write) {
    const util::Uuid& account = auth::caller(request).account_id;
    std::shared_ptr<const http::KeptAnswer> kept;
    try {
        kept = std::static_pointer_cast<const http::KeptAnswer>(tarnwick::catalog::remembered_read(
            *state.db, kind, account, scope, [&]() -> std::shared_ptr<const void> {
                std::string out = json::new_buffer();
                write(out);
                return std::make_shared<const http::KeptAnswer>(std::move(out));
            }));
    } catch (const json::BufferFull&) {
        return http::write_failure_response();
    }
    return http::kept_response(request, *kept);
}

// The answer kept for the caller and `scope` in the form the request asks for, on the I/O side;
// nothing when none is kept or its form is not made yet (a worker then answers).
inline std::optional<http::Response> remembered_answer_at_once(const state::AppState& state,
                                                               const http::Request& request,
                                                               storage::VerifiedKind kind,
                                                               const std::string& scope) {
    if (!state.db || !request.context.principal) {
        return std::nullopt;
    }
    const auto kept = tarnwick::catalog::kept<http::KeptAnswer>(
        *state.db, kind, request.context.principal->account_id, scope);
    if (!kept) {
        return std::nullopt;
    }
    return http::kept_response_at_once(request, *kept);
}

} // namespace tarnwick::api
