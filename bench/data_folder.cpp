// The data-folder commands at home-library size:
//   - `database backup` of the generated catalogue (200,000 tracks, 1,000,000 plays), and the
//     "VACUUM INTO" alone with the longest a writer beside it waited for the write lock;
//   - `key rotate --confirm` over 10,000 Subsonic credentials, scrobbling links and shares;
//   - `database restore` of a bundle of about 1 GB (the catalogue padded).
// Each works on copies in $TMPDIR/tw-bench-data-folder/, made once per run.

#include "bench_catalogue.hpp"

#include "app/restore.hpp"
#include "auth/instance_key.hpp"
#include "auth/security.hpp"
#include "cli/database.hpp"
#include "cli/key.hpp"
#include "services/shares/shares.hpp"
#include "storage/backup.hpp"
#include "storage/keys/instance_key_store.hpp"

#include "core/file_io.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;

fs::path scratch() {
    static const fs::path dir = [] {
        const auto path = fs::temp_directory_path() / "tw-bench-data-folder";
        fs::remove_all(path);
        fs::create_directories(path);
        return path;
    }();
    return dir;
}

std::vector<std::uint8_t> new_key() {
    std::vector<std::uint8_t> bytes(32);
    auth::fill_random(bytes);
    return bytes;
}

void write_key(const fs::path& path, const std::vector<std::uint8_t>& key) {
    fs::remove(path);
    core::create_new_durably(
        path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), 0600);
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const auto byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

config::Config config_for(const fs::path& data) {
    config::Config config;
    config.data_dir = data;
    config.database_path = data / "tarnwick.db";
    config.instance_key_path = data / "instance.key";
    config.sqlite_busy_timeout = config::Duration::from_millis(5000);
    return config;
}

// A data folder holding a copy of the catalogue bound to its own key.
fs::path catalogue_folder(const std::string& name, std::int64_t padding_mb = 0) {
    const fs::path data = scratch() / name;
    fs::create_directories(data);
    storage::vacuum_into(catalogue(), data / "tarnwick.db");
    const auto key = new_key();
    write_key(data / "instance.key", key);
    storage::Connection conn((data / "tarnwick.db").string(), {.create = false});
    conn.exec("INSERT INTO instance_metadata (singleton, key_fingerprint, created_at) VALUES (1, "
              "x'" +
              hex(storage::keys::fingerprint_of(key)) + "', 1)");
    if (padding_mb > 0) {
        conn.exec("CREATE TABLE bench_padding (b BLOB); WITH RECURSIVE s(n) AS (SELECT 1 UNION "
                  "ALL SELECT n + 1 FROM s WHERE n < " +
                  std::to_string(padding_mb) +
                  ") INSERT INTO bench_padding SELECT randomblob(1048576) FROM s;");
    }
    return data;
}

void BM_Backup(benchmark::State& state) {
    static const fs::path data = catalogue_folder("backup");
    state::AppState app;
    storage::PoolOptions options;
    options.path = data / "tarnwick.db";
    app.db = std::make_shared<storage::Database>(std::make_shared<storage::Pool>(options));
    app.instance_key_path = data / "instance.key";
    int n = 0;
    std::ostringstream out;
    for (auto _ : state) {
        const fs::path output = scratch() / ("backup-" + std::to_string(n++));
        cli::run_database_backup(cli::BackupArgs{output}, app, out);
        state.PauseTiming();
        fs::remove_all(output);
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(data / "tarnwick.db"));
}
BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(3);

// The copy of the database ("VACUUM INTO"), with a writer beside it taking the write lock for a
// one-row change every 20 ms on the same file: longest_lock_wait_ms is the longest it waited.
void BM_BackupWriteLockHold(benchmark::State& state) {
    static const fs::path data = catalogue_folder("backup-beside");
    storage::PoolOptions options;
    options.path = data / "tarnwick.db";
    const storage::Database db(std::make_shared<storage::Pool>(options));
    std::atomic<bool> done{false};
    double longest_wait = 0;
    std::int64_t writes = 0;
    std::thread writer([&] {
        while (!done.load()) {
            const auto start = std::chrono::steady_clock::now();
            {
                auto guard = storage::write_lock(db);
                longest_wait = std::max(longest_wait, std::chrono::duration<double, std::milli>(
                                                          std::chrono::steady_clock::now() - start)
                                                          .count());
                auto tx = storage::begin_immediate(db);
                tx->exec("INSERT INTO server_property (key, value, updated_at) VALUES "
                         "('bench.beside', 'x', 1) ON CONFLICT (key) DO UPDATE SET updated_at = "
                         "updated_at + 1");
                tx.commit();
                ++writes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    int n = 0;
    for (auto _ : state) {
        const fs::path target = scratch() / ("vacuum-" + std::to_string(n++) + ".db");
        storage::vacuum_into(db, target);
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    done = true;
    writer.join();
    state.counters["longest_lock_wait_ms"] = longest_wait;
    state.counters["writes"] = static_cast<double>(writes);
}
BENCHMARK(BM_BackupWriteLockHold)->Unit(benchmark::kMillisecond)->Iterations(3);

// 10,000 accounts, each with a Subsonic credential, a scrobbling link and a share.
fs::path sealed_folder(int count) {
    const fs::path data = scratch() / "rotate";
    fs::create_directories(data);
    const auto key = new_key();
    write_key(data / "instance.key", key);
    const auth::InstanceKey sealing{std::span<const std::uint8_t, 32>(key.data(), 32)};
    storage::PoolOptions options;
    options.path = data / "tarnwick.db";
    storage::Database db(std::make_shared<storage::Pool>(options));
    db.migrate();
    auto conn = db.acquire();
    conn->exec("BEGIN");
    conn->prepare("INSERT INTO instance_metadata (singleton, key_fingerprint, created_at) VALUES "
                  "(1, ?, 1)")
        .bind(1, storage::keys::fingerprint_of(key))
        .run();
    for (int i = 0; i < count; ++i) {
        const std::string account = id_text('e', i);
        conn->cached("INSERT INTO account (id, username, password_hash, role, created_at, "
                     "updated_at) VALUES (?, ?, 'x', 'user', 1, 1)")
            .bind(1, account)
            .bind(2, "user" + std::to_string(i))
            .run();
        const std::string password = "password number " + std::to_string(i);
        const auto sealed = auth::seal_secret(
            sealing, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
            auth::seal_context(auth::subsonic_password_purpose, account));
        conn->cached("INSERT INTO subsonic_credential (user_id, password_nonce, "
                     "password_ciphertext, api_key_hash, created_at, updated_at) VALUES (?, ?, ?, "
                     "?, 1, 1)")
            .bind(1, account)
            .bind(2, std::vector<std::uint8_t>(sealed.nonce.begin(), sealed.nonce.end()))
            .bind(3, sealed.ciphertext)
            .bind(4, storage::keys::fingerprint_of(sealed.ciphertext))
            .run();
        const std::string link = id_text('c', i);
        const auto secret = auth::seal_secret(
            sealing, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
            auth::seal_context(auth::scrobble_credential_purpose, link));
        conn->cached("INSERT INTO scrobble_link (id, user_id, provider, status, credential_nonce, "
                     "credential_ciphertext, created_at, updated_at) VALUES (?, ?, 'maloja', "
                     "'active', ?, ?, 1, 1)")
            .bind(1, link)
            .bind(2, account)
            .bind(3, std::vector<std::uint8_t>(secret.nonce.begin(), secret.nonce.end()))
            .bind(4, secret.ciphertext)
            .run();
        const std::string share = id_text('d', i);
        const auto hash = services::shares::token_hash(
            services::shares::share_token(sealing, *util::Uuid::parse(share)));
        conn->cached("INSERT INTO share (id, owner_user_id, token_hash, created_at, updated_at) "
                     "VALUES (?, ?, ?, 1, 1)")
            .bind(1, share)
            .bind(2, account)
            .bind(3, std::vector<std::uint8_t>(hash.begin(), hash.end()))
            .run();
    }
    conn->exec("COMMIT");
    return data;
}

void BM_RotateConfirmed(benchmark::State& state) {
    static const fs::path data = sealed_folder(10000);
    const auto config = config_for(data);
    for (auto _ : state) {
        std::ostringstream out;
        cli::run_key_change(config, cli::KeyChange::Rotate, true, out);
        state.PauseTiming();
        for (const auto& entry : fs::directory_iterator(data)) {
            if (entry.path().filename().string().starts_with("pre-key-")) {
                fs::remove_all(entry.path());
            }
        }
        state.ResumeTiming();
    }
    state.counters["sealed_rows"] = 30000;
}
BENCHMARK(BM_RotateConfirmed)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreOneGigabyte(benchmark::State& state) {
    static const fs::path bundle = catalogue_folder("bundle", 320);
    const fs::path data = scratch() / "restored";
    const auto config = config_for(data);
    for (auto _ : state) {
        std::ostringstream out;
        app::restore_backup(config, bundle, out);
        state.PauseTiming();
        fs::remove_all(data);
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(bundle / "tarnwick.db"));
}
BENCHMARK(BM_RestoreOneGigabyte)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
} // namespace tarnwick::bench
