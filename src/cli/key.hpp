#pragma once

// `key rotate` and `key adopt`: replace the instance key beside the database. Rotation carries
// every sealed value over to a new key; adoption takes a database whose key is lost over under a
// new one and deletes what only the lost key could open. Both run before the database pool is
// opened, alone on the data folder (its maintenance lock), and do all their database work on one
// connection that holds SQLite's exclusive lock until it is closed. Without `--confirm` they
// only read and report; with it the pair is first copied into a "pre-key-<ms>" folder.

#include "auth/instance_key.hpp"
#include "cli/parser.hpp"
#include "config/config.hpp"
#include "storage/keys/instance_key_store.hpp"
#include "storage/migrations.hpp"
#include "storage/sqlite.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>

namespace tarnwick::cli {

struct KeyArgs {
    bool confirm = false;
};

struct KeyCommand {
    enum class Kind { Rotate, Adopt };
    Kind kind = Kind::Rotate;
    KeyArgs args;
};

// Appends `rotate` and `adopt`, each with the options of KeyArgs.
void define_key_group(CommandDef& group);

// The subcommand named `sub_name` read from its parse result; ReadError otherwise.
KeyCommand read_key_command(std::string_view sub_name, const Matches& matches);

} // namespace tarnwick::cli

namespace tarnwick::cli {

enum class KeyChange { Rotate, Adopt };

// The command: its output on `out`; failures throw StartError.
void run_key_change(const config::Config& config, KeyChange change, bool confirm,
                    std::ostream& out);

// The key-change connection: WAL, foreign keys on, the configured busy time-out, locking mode
// EXCLUSIVE, and the exclusive lock already taken. Throws StartError with the texts "no SQLite
// database at {}", "sqlite connect failed: {}", "could not ask for an exclusive lock: {}", "{} is
// open in another process; stop the server before running this", "could not take the database:
// {}", "{} holds no Tarnwick schema; start the server once and it will create one".
struct ExclusiveDatabase {
    std::unique_ptr<storage::Connection> connection;
    storage::MigrationStatus schema;
};
ExclusiveDatabase open_exclusive(const config::Config& config);

// What the change costs, as the command prints it before it does the work.
void print_inventory(std::ostream& out, bool adopting, const std::filesystem::path& database_path,
                     const storage::keys::SealedCounts& counts);

// Copies the database ("VACUUM INTO" on the key-change connection) and the key file, when there
// is one, into a new private "pre-key-<ms>" folder of the data folder, flushed to the disk.
// Answers the folder. Throws StartError.
std::filesystem::path write_recovery_copy(const config::Config& config,
                                          storage::Connection& connection);

using OldKey = std::optional<std::array<std::uint8_t, auth::InstanceKey::size>>;

// The boundaries between the durable steps of a confirmed key change, in the order it passes
// them: the database taken, the recovery copy written, the migrations applied, the new key's
// temporary file written, the re-key done but not committed, committed, the connection closed,
// the new key renamed into place (its folder not yet flushed).
enum class KeyChangeStep {
    Locked,
    RecoveryCopied,
    Migrated,
    NewKeyWritten,
    Rekeyed,
    Committed,
    Closed,
    Renamed,
};
// Called at every boundary; none by default. A test driver stops the process at one of them
// to show that each leaves a folder the next start opens with every sealed value readable.
void set_key_change_step_hook(void (*hook)(KeyChangeStep));

// Mints the new key into a private ".key-<uuid>.tmp" file, re-keys the database in one
// transaction, closes the connection and moves the new key over `instance.key`. Before the
// commit a failure removes the temporary file and leaves everything as it was; after it, the
// failure says how to finish by hand and the temporary file stays. `after_commit` runs between
// the close and the move (tests put a failure there). Throws StartError.
storage::keys::SealedCounts reseal_all(std::unique_ptr<storage::Connection> connection,
                                       const config::Config& config, const OldKey& old_key,
                                       const std::function<void()>& after_commit = {});

// The re-key transaction on the connection: rotation re-seals every Subsonic password and
// scrobbling credential under the new key, adoption deletes them with their queued listens;
// both give every share its new token digest and record the new fingerprint. All or nothing.
// Throws StartError.
storage::keys::SealedCounts rekey(storage::Connection& connection, const OldKey& old_key,
                                  const auth::InstanceKey& new_key,
                                  std::span<const std::uint8_t> fingerprint, std::int64_t now);

} // namespace tarnwick::cli
