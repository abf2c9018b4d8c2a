#pragma once

#include <stdexcept>
#include <string>

namespace tarnwick::util {

// The error of the service layer. Variants carry no detail: a service that needs to say which
// resource or field failed logs it before throwing. `Database` and `Security` carry the text of
// the lower-layer error they wrap.
class ServiceError : public std::runtime_error {
public:
    enum class Kind {
        NotFound,
        Forbidden,
        Invalid,
        Conflict,
        Busy,
        Unavailable,
        RoleManagedByProvider,
        Database,
        Security,
        // Writing to the server's own storage failed (a full disk, say); logged where it failed.
        Storage,
    };

    explicit ServiceError(Kind kind);
    ServiceError(Kind kind, std::string detail); // Database and Security only

    static ServiceError not_found() { return ServiceError(Kind::NotFound); }
    static ServiceError forbidden() { return ServiceError(Kind::Forbidden); }
    static ServiceError invalid() { return ServiceError(Kind::Invalid); }
    static ServiceError conflict() { return ServiceError(Kind::Conflict); }
    static ServiceError busy() { return ServiceError(Kind::Busy); }
    static ServiceError unavailable() { return ServiceError(Kind::Unavailable); }
    static ServiceError role_managed_by_provider() {
        return ServiceError(Kind::RoleManagedByProvider);
    }
    static ServiceError storage() { return ServiceError(Kind::Storage); }
    static ServiceError database(std::string text) { return {Kind::Database, std::move(text)}; }
    static ServiceError security(std::string text) { return {Kind::Security, std::move(text)}; }

    Kind kind() const noexcept { return kind_; }
    // The variant name, with the carried error for Database and Security ("Database(...)").
    std::string debug() const;

private:
    Kind kind_;
};

// The display text of a kind without carried detail ("resource not found", ...).
const char* display_text(ServiceError::Kind kind) noexcept;
const char* kind_name(ServiceError::Kind kind) noexcept;

} // namespace tarnwick::util
