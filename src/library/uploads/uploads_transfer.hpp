#pragma once

// The bytes of an upload session: its state, its chunks written in order into the staging file
// (each synced to the disk before the row counts it), and its commit into the catalogue.

#include "library/library_state.hpp"
#include "library/uploads/uploads_store.hpp"
#include "storage/rows/library_rows.hpp"
#include "util/content.hpp"
#include "util/uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::library::uploads {

// An open session of the caller, as the transfer and the commit use it.
struct TransferSession {
    util::Uuid library_id;
    std::filesystem::path root_path;
    std::string declared_hash;
    std::int64_t declared_size = 0;
    std::string extension;
    std::int64_t next_chunk = 0;
    std::int64_t received_bytes = 0;
    std::int64_t expires_at = 0;
};

// The caller's session, checked in this order: found (NotFound), the caller an owner or manager
// (Forbidden; Invalid for a stored role that is none), not expired at `now` (NotFound), the
// library open to uploads (Conflict). Reads only; Database for a failed statement.
TransferSession load_session(const services::ServiceState& state, const util::Uuid& session_id,
                             const util::Uuid& user_id, std::int64_t now,
                             const Deadline& deadline = std::nullopt);

storage::rows::UploadSessionState session_state(const services::ServiceState& state,
                                                const util::Uuid& user_id,
                                                const util::Uuid& session_id,
                                                const Deadline& deadline = std::nullopt);

// What a chunk's body may be, judged from the session before a byte of it is read: the bytes
// the chunk must have (exactly these for the chunk expected next; at most a chunk's size for an
// index accepted before, which writes nothing). The same refusals as `write_chunk`: an unknown,
// expired or foreign session is NotFound, an index past the next one Conflict, a negative one
// or a chunk past the declared size Invalid.
struct ChunkAdmission {
    std::uint64_t bytes = 0;
    bool exact = true; // false for an index accepted before: at most `bytes`
};
ChunkAdmission chunk_admission(const services::ServiceState& state, const util::Uuid& user_id,
                               const util::Uuid& session_id, std::int64_t index,
                               const Deadline& deadline = std::nullopt);

// Accepts the chunk the session expects next: exactly min(remaining, chunk size) bytes, written
// at `received_bytes`, synced, then counted by one guarded UPDATE. An index already accepted
// answers the state and writes nothing. Errors: NotFound, Forbidden, Invalid, Conflict,
// Unavailable, Database.
storage::rows::UploadSessionState write_chunk(const services::ServiceState& state,
                                              const util::Uuid& user_id,
                                              const util::Uuid& session_id, std::int64_t index,
                                              const util::Content& bytes,
                                              const Deadline& deadline = std::nullopt);

// Checks the received file against its declared fingerprint, moves it to its committed name,
// reads it as the scanner does and catalogues it, ending the session in the same transaction;
// `device` is the origin of the library events. Errors: NotFound, Forbidden, Invalid,
// Conflict, Unavailable, Database.
storage::rows::CommittedUpload commit(const library::LibraryState& state, const util::Uuid& user_id,
                                      const util::Uuid& session_id,
                                      const std::optional<util::Uuid>& device,
                                      const Deadline& deadline = std::nullopt);

// Ends a session its commit gave up on: the staging file removed (else the session stays for
// the sweep), then the row deleted. Never fails; its failures are logged.
void close_abandoned(const services::ServiceState& state, const util::Uuid& session_id,
                     const std::filesystem::path& root);

// A fault put in a commit's file steps, for tests: the errno a step should fail with, or 0.
enum class FileStep { MoveBack, RemoveCommitted };
using FileStepFault = int (*)(FileStep step);
void set_file_step_fault(FileStepFault fault) noexcept;

} // namespace tarnwick::library::uploads
