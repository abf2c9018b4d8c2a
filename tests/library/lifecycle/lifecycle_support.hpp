#pragma once

// A catalogue (filled row by row) with an application state around it, for the library
// lifecycle tests: edits, purges, missing lists and the retention sweep.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalog/reads_fixture.hpp"
#include "library/scan/scanner.hpp"
#include "state/app_state.hpp"
#include "storage/sync/sync_signals.hpp"

namespace tarnwick::lifecycle_test {

using util::Uuid;

class LifecycleTest : public ::testing::Test {
protected:
    LifecycleTest() {
        state_.db = std::make_shared<storage::Database>(cat_.db());
        state_.scanner =
            std::make_shared<library::scan::ScannerHandle>(state_.db, folder() / "artwork", 1);
        state_.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        state_.services = std::make_shared<services::DomainServices>();
        state_.services->canvas_dir = folder() / "canvas";
        std::filesystem::create_directories(state_.services->canvas_dir);
        admin_ = cat_.account("root");
        cat_.exec("UPDATE account SET role = 'admin' WHERE id = ?", {admin_.to_string()});
        owner_ = cat_.account("ann");
        library_ = cat_.library("One", owner_);
    }

    // The test's temporary folder (the catalogue's).
    std::filesystem::path folder() const { return cat_.file().parent_path(); }

    std::int64_t count(const std::string& sql,
                       const std::vector<std::optional<std::string>>& args = {}) {
        auto conn = cat_.db().acquire();
        auto stmt = conn->prepare(sql);
        for (std::size_t i = 0; i < args.size(); ++i) {
            stmt.bind(static_cast<int>(i + 1), args[i]);
        }
        return stmt.scalar_int().value_or(-1);
    }

    std::optional<std::string> text(const std::string& sql,
                                    const std::vector<std::optional<std::string>>& args = {}) {
        auto conn = cat_.db().acquire();
        auto stmt = conn->prepare(sql);
        for (std::size_t i = 0; i < args.size(); ++i) {
            stmt.bind(static_cast<int>(i + 1), args[i]);
        }
        return stmt.scalar_text();
    }

    // A missing track of the library, unavailable since `since` (NULL when absent).
    Uuid missing(const std::string& title, std::optional<std::int64_t> since,
                 std::optional<Uuid> album = {}, const Uuid* library = nullptr) {
        const Uuid id = cat_.track(library ? *library : library_,
                                   {.title = title, .album = album, .available = false});
        cat_.exec("UPDATE track SET unavailable_since = ? WHERE id = ?",
                  {since ? std::optional(std::to_string(*since)) : std::nullopt, id.to_string()});
        return id;
    }

    reads_test::Catalogue cat_;
    state::AppState state_;
    Uuid admin_;
    Uuid owner_;
    Uuid library_;
};

} // namespace tarnwick::lifecycle_test
