#include "api/admin_users.hpp"

#include "api/access.hpp"
#include "services/accounts.hpp"

namespace tarnwick::users {

http::Response delete_user(const services::AppState& state, http::Request& request) {
    const auto& caller = access::caller(request);
    account_removal::delete_account(*state.db, caller.account_id,
                                    request.param("username").value_or(""));
    return http::empty_response(204);
}

} // namespace tarnwick::users
