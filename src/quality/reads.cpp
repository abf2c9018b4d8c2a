#include "quality/reads.hpp"

#include "services/credit_decisions.hpp"
#include "storage/service_call.hpp"

namespace tarnwick::reads {

namespace {

constexpr std::string_view kDeleteLibraryMeasurementsSql =
    "DELETE FROM track_quality WHERE track_id IN (SELECT id FROM track WHERE library_id = ?1)";

} // namespace

void request_quality_analysis(const database::Database& db, services::QualityState& quality,
                              const util::Uuid& account, const util::Uuid& library,
                              std::optional<std::chrono::steady_clock::time_point> deadline) {
    database::service_call([&] {
        const auto guard = database::write_lock(db, deadline);
        auto tx = database::begin_immediate(db);
        credit_decisions::member_role(*tx, account, library);
        tx->cached(kDeleteLibraryMeasurementsSql).bind(1, library.to_string()).run();
        tx.commit();
    });
    // After the commit and the lock's release: the woken pass never reads the old rows and
    // never waits for this request's lock.
    quality.raise_wake();
}

} // namespace tarnwick::reads
