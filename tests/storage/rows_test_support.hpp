#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "storage/decode.hpp"
#include "storage/sqlite.hpp"
#include "util/service_error.hpp"

namespace tarnwick::rows_test {

// The ids the row fixtures write (any well-formed ids would do; these are the ones every row
// test uses).
inline const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kLib = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";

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
