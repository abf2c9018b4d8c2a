#include "subsonic/errors.hpp"

#include "util/logging.hpp"

namespace tarnwick::subsonic {

namespace {

void log_failure(std::string_view error) {
    logging::error(log_target, "Subsonic service failure", {{"error", error}});
}

} // namespace

SubsonicError service_error_to_subsonic(const ServiceError& error) {
    switch (error.kind()) {
    case ServiceError::Kind::NotFound:
        return SubsonicError::not_found();
    case ServiceError::Kind::Forbidden:
    case ServiceError::Kind::RoleManagedByProvider:
        return SubsonicError::not_authorized();
    case ServiceError::Kind::Invalid:
        return SubsonicError::invalid(messages::invalid_parameters);
    case ServiceError::Kind::Conflict:
        return {0, messages::conflict};
    case ServiceError::Kind::Busy:
    case ServiceError::Kind::Unavailable:
    case ServiceError::Kind::Database:
    case ServiceError::Kind::Security:
    case ServiceError::Kind::Storage:
        break;
    }
    return internal_error(error);
}

SubsonicError internal_error(const ServiceError& error) {
    return internal_error(std::string_view(error.what()));
}

SubsonicError internal_error(std::string_view error) {
    log_failure(error);
    return {0, messages::internal};
}

SubsonicError media_internal_error() {
    log_failure("media service failed");
    return {0, messages::internal};
}

} // namespace tarnwick::subsonic
