// Account administration: the listing at the size of a busy instance (1,000 accounts, 20,000
// memberships, 1,000,000 audit rows; its query plan is printed once), and the writes whose
// write-lock hold matters: an account's insert, an update with both passwords and 100
// libraries, a Subsonic credential set, and the removal of an account with 100,000 play events.
//
// The insert and the credential set are timed at their store calls, which are exactly the
// section under the write lock. The update is timed whole on a small instance, beside the
// Argon2id hash it does before the lock (BM_HashPassword): its hold is the difference, less
// the listing it answers with. The removal is the locked transaction but for one read before.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "auth/instance_key.hpp"
#include "auth/security.hpp"
#include "services/accounts/account_updates.hpp"
#include "services/accounts/accounts.hpp"
#include "storage/accounts/account_store.hpp"
#include "support.hpp"
#include "util/clock.hpp"

namespace {

using namespace tarnwick;

const util::Uuid admin_id = *util::Uuid::parse("00000000-0000-4000-8000-000000000001");

// Ids of the generated accounts and libraries: a fixed shape with the number in the last group.
constexpr const char* account_id_sql = "printf('aaaaaaaa-0000-4000-8000-%012d', n)";
constexpr const char* library_id_sql = "printf('bbbbbbbb-0000-4000-8000-%012d', n)";

std::string numbers(int count) {
    return "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
           std::to_string(count) + ") ";
}

// The benchmark's own instance: the administrator "ann", `accounts` more accounts, `libraries`
// libraries, each account a listener of `per_account` of them, and `audit` audit rows.
struct Instance {
    bench::BenchDir dir;
    std::shared_ptr<storage::Database> db;

    Instance(const std::string& name, int accounts, int libraries, int per_account, int audit)
        : dir("tw-bench-" + name + "-") {
        db = bench::library_database(dir.path / "tarnwick.db", dir.path / "music");
        auto conn = db->acquire();
        conn->exec("BEGIN");
        conn->exec(numbers(accounts) +
                   "INSERT INTO account (id, username, password_hash, role, created_at, "
                   "updated_at) SELECT " +
                   account_id_sql + ", printf('user%05d', n), 'x', 'user', n, n FROM c");
        conn->exec(numbers(libraries) +
                   "INSERT INTO library (id, owner_user_id, name, root_path, visibility, "
                   "created_at, updated_at) SELECT " +
                   library_id_sql +
                   ", '00000000-0000-4000-8000-000000000001', 'L' || n, '/m/' || n, 'shared', 0, "
                   "0 FROM c");
        conn->exec(
            numbers(accounts) + ", l(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM l WHERE k < " +
            std::to_string(per_account) +
            ") INSERT INTO library_member (library_id, user_id, role, created_at) SELECT "
            "printf('bbbbbbbb-0000-4000-8000-%012d', (n + k) % " +
            std::to_string(libraries) + " + 1), " + account_id_sql + ", 'listener', 0 FROM c, l");
        // Mostly sign-in noise; one account in ten was made for the provider.
        conn->exec(numbers(audit) +
                   "INSERT INTO audit_event (actor_user_id, kind, subject_id, occurred_at) SELECT "
                   "NULL, CASE WHEN n % 100 = 0 THEN 'oidc.account_created' ELSE "
                   "'session.created' END, printf('aaaaaaaa-0000-4000-8000-%012d', n % " +
                   std::to_string(accounts) + " + 1), n FROM c");
        conn->exec("COMMIT");
        conn->exec("ANALYZE");
    }
};

Instance& listing_instance() {
    static Instance instance("account-listing", 999, 100, 20, 1000000);
    return instance;
}

void print_plan_once(storage::Database& db) {
    static bool printed = false;
    if (printed) {
        return;
    }
    printed = true;
    auto conn = db.acquire();
    auto stmt = conn->prepare(
        "EXPLAIN QUERY PLAN SELECT a.id, a.username, a.role, a.disabled, c.user_id IS NOT NULL "
        "AS has_credential, i.subject, i.created_at AS linked_at, i.last_sign_in_at, EXISTS "
        "(SELECT 1 FROM audit_event e WHERE e.kind = 'oidc.account_created' AND e.subject_id = "
        "a.id) AS created_by_provider FROM account a LEFT JOIN subsonic_credential c ON "
        "c.user_id = a.id LEFT JOIN account_oidc_identity i ON i.user_id = a.id AND i.issuer = ? "
        "ORDER BY a.username COLLATE NOCASE");
    stmt.bind_null(1);
    std::fprintf(stderr, "listing plan:\n");
    for (const auto row : stmt.rows()) {
        std::fprintf(stderr, "  %s\n", std::string(row.text(3)).c_str());
    }
}

void BM_ListUsers(benchmark::State& state) {
    auto& instance = listing_instance();
    print_plan_once(*instance.db);
    const services::accounts::IdentityProvider provider;
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = services::accounts::list_users(*instance.db, provider, admin_id).size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["accounts"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListUsers)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ComputeStatistics("p50",
                        [](const std::vector<double>& v) {
                            auto s = v;
                            std::sort(s.begin(), s.end());
                            return s[s.size() / 2];
                        })
    ->ComputeStatistics("p99", [](const std::vector<double>& v) {
        auto s = v;
        std::sort(s.begin(), s.end());
        return s[(s.size() * 99) / 100 >= s.size() ? s.size() - 1 : (s.size() * 99) / 100];
    });

Instance& small_instance() {
    static Instance instance("account-writes", 10, 100, 1, 10);
    return instance;
}

// The insert and its audit row under the lock (the hash is made before).
void BM_InsertAccountUnderLock(benchmark::State& state) {
    auto& instance = small_instance();
    static int n = 0;
    for (auto _ : state) {
        services::accounts::insert_account(*instance.db, "new" + std::to_string(n++), "x",
                                           storage::rows::AccountRole::User, util::now_millis(),
                                           admin_id);
    }
}
BENCHMARK(BM_InsertAccountUnderLock)->Unit(benchmark::kMicrosecond);

void BM_HashPassword(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(auth::hash_password("correct horse 2"));
    }
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->Iterations(10);

// Both passwords and every one of the 100 libraries, answered with the (small) listing.
void BM_UpdateBothPasswordsAndLibraries(benchmark::State& state) {
    auto& instance = small_instance();
    const auto key = auth::load_or_create_instance_key(instance.dir.path / "instance.key");
    const util::Uuid target = *util::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
    instance.db->acquire()->exec(
        "INSERT OR IGNORE INTO subsonic_credential (user_id, password_nonce, "
        "password_ciphertext, api_key_hash, created_at, updated_at) VALUES ('" +
        target.to_string() + "', zeroblob(12), zeroblob(28), randomblob(32), 0, 0)");
    services::accounts::AccountChanges changes;
    changes.library_ids = services::accounts::all_library_ids(*instance.db, std::nullopt);
    changes.subsonic_password = "subsonic twelve";
    changes.web_password = "correct horse 2";
    for (auto _ : state) {
        services::accounts::update_user(*instance.db, key.get(), {}, admin_id, "user00001",
                                        changes);
    }
}
BENCHMARK(BM_UpdateBothPasswordsAndLibraries)->Unit(benchmark::kMillisecond)->Iterations(10);

// The credential row and its audit event under the lock (sealing and minting come before).
void BM_SetSubsonicCredentialUnderLock(benchmark::State& state) {
    auto& instance = small_instance();
    const util::Uuid target = *util::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000002");
    const std::array<std::uint8_t, 12> nonce{};
    const std::array<std::uint8_t, 28> sealed{};
    auth::Digest digest{};
    for (auto _ : state) {
        digest = auth::sha256(util::Uuid::v4().to_string());
        storage::accounts::set_credential(*instance.db, admin_id, target, {nonce, sealed, digest},
                                          util::now_millis(), storage::accounts::ActorCheck::Admin);
    }
}
BENCHMARK(BM_SetSubsonicCredentialUnderLock)->Unit(benchmark::kMicrosecond);

// The account's 100,000 play events go with it by cascade.
void BM_RemoveAccountWithPlays(benchmark::State& state) {
    auto& instance = small_instance();
    static int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = "gone" + std::to_string(n++);
        const util::Uuid id = util::Uuid::v4();
        {
            auto conn = instance.db->acquire();
            conn->exec("INSERT INTO account (id, username, password_hash, role, created_at, "
                       "updated_at) VALUES ('" +
                       id.to_string() + "', '" + name + "', 'x', 'user', 0, 0)");
            // The plays name no real track: the catalogue plays no part in the cascade.
            conn->exec("PRAGMA foreign_keys = OFF");
            conn->exec(numbers(100000) +
                       "INSERT INTO play_event (user_id, track_id, submission, played_at) SELECT "
                       "'" +
                       id.to_string() + "', 'cccccccc-0000-4000-8000-000000000001', 1, n FROM c");
            conn->exec("INSERT INTO play_summary (user_id, track_id, play_count, last_played_at) "
                       "VALUES ('" +
                       id.to_string() +
                       "', 'cccccccc-0000-4000-8000-000000000001', 100000, 99999)");
            conn->exec("PRAGMA foreign_keys = ON");
        }
        state.ResumeTiming();
        services::accounts::delete_account(*instance.db, admin_id, name);
    }
}
BENCHMARK(BM_RemoveAccountWithPlays)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
