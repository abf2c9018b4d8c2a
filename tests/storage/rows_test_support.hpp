#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "storage/decode.hpp"
#include "storage/sqlite.hpp"
#include "util/service_error.hpp"

namespace tarnwick::rows_test {

// Runs `sql` on the connection and hands its first row to `use`.
inline void with_row(storage::Connection& conn, const std::string& sql,
                     const std::function<void(const storage::Row&)>& use) {
    auto stmt = conn.prepare(sql);
    ASSERT_TRUE(stmt.step()) << sql;
    use(stmt.row());
}

// The decode error a call throws (fails the test when it throws none).
template <class F>
storage::DecodeError decode_error_of(F&& call) {
    try {
        call();
    } catch (const storage::DecodeError& e) {
        return e;
    }
    ADD_FAILURE() << "no decode error";
    return storage::DecodeError::decode("none");
}

// The kind of the service error a call throws (fails the test when it throws none).
template <class F>
util::ServiceError::Kind service_kind_of(F&& call) {
    try {
        call();
    } catch (const util::ServiceError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no service error";
    return util::ServiceError::Kind::NotFound;
}

} // namespace tarnwick::rows_test
