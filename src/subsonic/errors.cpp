#include "subsonic/errors.hpp"

#include "util/logging.hpp"

namespace tarnwick::subsonic {

namespace {

void log_failure(std::string_view error) {
    util::log_error(log_target, "Subsonic service failure", {{"error", error}});
}

} // namespace

SubsonicError service_error_to_subsonic(const util::ServiceError& error) {
    switch (error.kind()) {
    case util::ServiceError::Kind::NotFound:
        return SubsonicError::not_found();
    case util::ServiceError::Kind::Forbidden:
    case util::ServiceError::Kind::RoleManagedByProvider:
        return SubsonicError::not_authorized();
    case util::ServiceError::Kind::Invalid:
        return SubsonicError::invalid(Messages::invalid_parameters);
    case util::ServiceError::Kind::Conflict:
        return {0, Messages::conflict};
    case util::ServiceError::Kind::Busy:
    case util::ServiceError::Kind::Unavailable:
    case util::ServiceError::Kind::Database:
    case util::ServiceError::Kind::Security:
    case util::ServiceError::Kind::Storage:
        break;
    }
    return internal_error(error);
}

SubsonicError internal_error(const util::ServiceError& error) {
    return internal_error(std::string_view(error.what()));
}

SubsonicError internal_error(std::string_view error) {
    log_failure(error);
    return {0, Messages::internal};
}

SubsonicError media_internal_error() {
    log_failure("media service failed");
    return {0, Messages::internal};
}

} // namespace tarnwick::subsonic
