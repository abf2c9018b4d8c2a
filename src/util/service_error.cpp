#include "util/service_error.hpp"

namespace tarnwick::util {

const char* display_text(ServiceError::Kind kind) noexcept {
    switch (kind) {
    case ServiceError::Kind::NotFound:
        return "resource not found";
    case ServiceError::Kind::Forbidden:
        return "operation is forbidden";
    case ServiceError::Kind::Invalid:
        return "invalid input";
    case ServiceError::Kind::Conflict:
        return "conflict";
    case ServiceError::Kind::Busy:
        return "too many requests";
    case ServiceError::Kind::Unavailable:
        return "service unavailable";
    case ServiceError::Kind::RoleManagedByProvider:
        return "the role is managed by the identity provider";
    case ServiceError::Kind::Database:
        return "database error";
    case ServiceError::Kind::Security:
        return "security error";
    case ServiceError::Kind::Storage:
        return "storage failure";
    }
    return "";
}

const char* kind_name(ServiceError::Kind kind) noexcept {
    switch (kind) {
    case ServiceError::Kind::NotFound:
        return "NotFound";
    case ServiceError::Kind::Forbidden:
        return "Forbidden";
    case ServiceError::Kind::Invalid:
        return "Invalid";
    case ServiceError::Kind::Conflict:
        return "Conflict";
    case ServiceError::Kind::Busy:
        return "Busy";
    case ServiceError::Kind::Unavailable:
        return "Unavailable";
    case ServiceError::Kind::RoleManagedByProvider:
        return "RoleManagedByProvider";
    case ServiceError::Kind::Database:
        return "Database";
    case ServiceError::Kind::Security:
        return "Security";
    case ServiceError::Kind::Storage:
        return "Storage";
    }
    return "";
}

ServiceError::ServiceError(Kind kind) : std::runtime_error(display_text(kind)), kind_(kind) {}

ServiceError::ServiceError(Kind kind, std::string detail)
    : std::runtime_error(std::move(detail)), kind_(kind) {}

std::string ServiceError::debug() const {
    if (kind_ == Kind::Database || kind_ == Kind::Security) {
        return std::string(kind_name(kind_)) + "(" + what() + ")";
    }
    return kind_name(kind_);
}

} // namespace tarnwick::util
