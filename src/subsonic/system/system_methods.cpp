#include "subsonic/system/system_methods.hpp"

#include "catalog/libraries.hpp"
#include "library/scan/scanner.hpp"
#include "storage/database.hpp"
#include "storage/service_call.hpp"
#include "subsonic/envelope.hpp"
#include "subsonic/errors.hpp"

namespace tarnwick::subsonic::system {

namespace {

SubsonicNode scan_status(const state::AppState& state, const util::Uuid& account) {
    try {
        const auto status = catalog::scan_status(*state.db, account);
        return SubsonicNode("scanStatus")
            .with_bool("scanning", status.scanning)
            .with_int("count", status.tracks);
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
}

} // namespace

SubsonicNode ping(const state::AppState&, const SubsonicPrincipal&, const SubsonicParams&,
                  std::string_view) {
    return SubsonicNode("ping");
}

SubsonicNode get_license(const state::AppState&, const SubsonicPrincipal&, const SubsonicParams&,
                         std::string_view) {
    return SubsonicNode("license")
        .with_bool("valid", true)
        .with_text("email", "")
        .with_text("licenseExpires", std::string(license_expires));
}

SubsonicNode get_open_subsonic_extensions(const state::AppState&, const SubsonicPrincipal&,
                                          const SubsonicParams&, std::string_view) {
    return open_subsonic_extensions();
}

SubsonicNode token_info(const state::AppState&, const SubsonicPrincipal& caller,
                        const SubsonicParams&, std::string_view) {
    return SubsonicNode("tokenInfo").with_text("username", caller.username);
}

SubsonicNode get_avatar(const state::AppState&, const SubsonicPrincipal&, const SubsonicParams&,
                        std::string_view) {
    throw SubsonicError::not_found();
}

SubsonicNode get_scan_status(const state::AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams&, std::string_view) {
    return scan_status(state, caller.account_id);
}

SubsonicNode start_scan(const state::AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams&, std::string_view) {
    const auto libraries =
        service_result([&] { return catalog::libraries_for_member(*state.db, caller.account_id); });
    std::size_t queued = 0;
    std::optional<util::ServiceError> last_failure;
    for (const auto& library : libraries) {
        if (library.role == storage::rows::LibraryRole::Listener) {
            continue;
        }
        try {
            storage::service_call([&] {
                library::scan::request_scan(*state.scanner, library.id, caller.account_id);
            });
            ++queued;
        } catch (const util::ServiceError& e) {
            last_failure = e;
        }
    }
    if (last_failure && queued == 0) {
        throw service_error_to_subsonic(*last_failure);
    }
    return scan_status(state, caller.account_id);
}

} // namespace tarnwick::subsonic::system
