#pragma once

// The fixture of the scan job tests: a migrated database whose one library lies in a temporary
// folder, a scanner handle over it, short WAV tones made by ffmpeg, and a scan run to its end.

#include "catalog/catalog_test_support.hpp"
#include "core/support.hpp"
#include "library/scan/scan_job.hpp"
#include "library/scan/scanner.hpp"
#include "library/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace tarnwick::library::scan::scan_test {

class ScanJob : public catalog::testing::CatalogTest {
protected:
    ScanJob() {
        std::filesystem::create_directories(root_);
        exec("UPDATE library SET root_path = '" + root_.string() + "'");
    }

    // A short tone; the frequency makes its content (and so its hashes) differ.
    void tone(const std::string& relative, int frequency = 440) {
        const std::filesystem::path path = root_ / relative;
        ASSERT_TRUE(test::run_kept("ffmpeg -v error -y -f lavfi -i sine=frequency=" +
                                       std::to_string(frequency) + ":sample_rate=8000 -t 0.2 {out}",
                                   path));
    }

    storage::rows::LibraryRoot library() const {
        return storage::rows::LibraryRoot{library_, "one", root_};
    }

    // Waits (generously) until no scan is in flight.
    void wait_idle(ScannerHandle& handle) {
        EXPECT_TRUE(
            handle.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::seconds(120)));
    }

    // Queues a scan of the library, waits for it and answers its row.
    std::string scan() { return scan_with(handle_); }

    std::string scan_with(ScannerHandle& handle) {
        const auto id = queue_scan(handle, library(), "manual", std::nullopt);
        wait_idle(handle);
        return row_of(id);
    }

    // Runs a scan whose row was written by the caller (a scope, say) and answers the row.
    std::string run_row(const std::string& id, const std::string& scope_json = "NULL") {
        exec("INSERT INTO scan_job (id, library_id, trigger, status, created_at, scope_json) "
             "VALUES ('" +
             id + "', '" + library_.to_string() + "', 'watch', 'queued', 0, " + scope_json + ")");
        const auto scan_id = *util::Uuid::parse(id);
        handle_.start_scan(scan_id, library());
        wait_idle(handle_);
        return row_of(scan_id);
    }

    // status|total|processed|added|updated|moved|skipped|unavailable|errors
    std::string row_of(const util::Uuid& id) {
        return text("SELECT status || '|' || total_files || '|' || processed_files || '|' || "
                    "added || '|' || updated || '|' || moved || '|' || skipped || '|' || "
                    "unavailable || '|' || errors FROM scan_job WHERE id = '" +
                    id.to_string() + "'")
            .value_or("(no row)");
    }

    std::filesystem::path root_ = dir_.path() / "music";
    ScannerHandle handle_{std::shared_ptr<storage::Database>(&db_, [](auto*) {}),
                          dir_.path() / "artwork", 2};
};

} // namespace tarnwick::library::scan::scan_test
