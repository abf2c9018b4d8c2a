#pragma once

#include "storage/sqlite.hpp"
#include "util/service_error.hpp"

namespace tarnwick::storage {

// Runs one step of a service operation: a database failure inside it reaches the caller as
// ServiceError Database with the database's text; every other error passes unchanged.
template <class Work>
auto service_call(Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const Error& e) {
        throw util::ServiceError::database(e.what());
    }
}

} // namespace tarnwick::storage
