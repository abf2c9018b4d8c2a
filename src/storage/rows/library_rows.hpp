#pragma once

// Rows of libraries, their members, scan jobs and filed folders.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/decode.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::rows {

enum class LibraryVisibility { Private, Shared };
enum class LibraryRole { Owner, Manager, Listener };

std::string_view library_visibility_text(LibraryVisibility visibility) noexcept;
std::string_view library_role_text(LibraryRole role) noexcept;
// Exact texts; anything else is a decode error "visibility must be private or shared".
LibraryVisibility parse_library_visibility(std::string_view text);
// Exact texts; anything else is a decode error "library role must be owner, manager or listener".
LibraryRole parse_library_role(std::string_view text);

struct LibraryRoot {
    util::Uuid id;
    std::string name;
    std::filesystem::path root_path;
    static LibraryRoot from_row(const storage::Row& row);
};

struct LibraryWatchRow {
    bool follow_links = false;
    LibraryRoot root;
    static LibraryWatchRow from_row(const storage::Row& row);
};

// A library's editable settings: its root and three switches.
struct LibrarySettings {
    LibraryRoot library;
    bool follow_links = false;
    bool watch = false;
    bool accepts_uploads = false;
    // The flags first (follow_links, watch, accepts_uploads), then the root's columns.
    static LibrarySettings from_row(const storage::Row& row);
};

struct LibraryAccess {
    util::Uuid id;
    std::string name;
    LibraryVisibility visibility = LibraryVisibility::Private;
    LibraryRole role = LibraryRole::Listener;
    std::optional<std::int64_t> last_scan_started_at;
    std::optional<std::int64_t> last_scan_completed_at;
    bool accepts_uploads = false;
    bool accepts_canvas = false;
    bool follow_links = false;
    std::int64_t events_cursor = 0;
    static LibraryAccess from_row(const storage::Row& row);
};

struct LibraryMember {
    util::Uuid user_id;
    std::string username;
    std::string role; // as stored, not checked
    std::int64_t created_at = 0;
    static LibraryMember from_row(const storage::Row& row);
};

struct ScanJobRecord {
    util::Uuid id;
    util::Uuid library_id;
    std::string status; // as stored, not checked
    std::int64_t total_files = 0;
    std::int64_t processed_files = 0;
    std::int64_t added = 0;
    std::int64_t updated = 0;
    std::int64_t moved = 0;
    std::int64_t skipped = 0;
    std::int64_t unavailable = 0;
    std::int64_t errors = 0;
    std::int64_t excluded = 0;
    std::int64_t skipped_links = 0;
    std::optional<std::string> current_path;
    std::optional<std::string> message;
    static ScanJobRecord from_row(const storage::Row& row);
};

struct FiledFolder {
    util::Uuid id;
    std::optional<util::Uuid> parent_id; // absent at the root
    std::string name;
    std::int64_t track_count = 0;
    // Column errors as ServiceError Database; an id or parent id that is no UUID as Invalid.
    static FiledFolder from_row(const storage::Row& row);
};

// A library's whole filed tree as one flat list.
struct FiledTree {
    std::vector<FiledFolder> folders; // by name in natural order, then id
    std::int64_t unfiled_track_count = 0;
};

struct IdName {
    util::Uuid id;
    std::string name;
    static IdName from_row(const storage::Row& row);
};

// One open upload session, a row of `upload_session`: what the client declared, and its progress.
struct UploadSession {
    util::Uuid id;
    util::Uuid library_id;
    util::Uuid user_id;
    std::string declared_hash; // 64 lower-case hexadecimal digits
    std::int64_t declared_size = 0;
    std::string extension; // lower case, no dot
    std::int64_t received_bytes = 0;
    std::int64_t next_chunk = 0;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
};

// An open upload session as a client sees it; `chunk_bytes` is the setting when answered.
struct UploadSessionState {
    util::Uuid session_id;
    std::int64_t next_chunk = 0;
    std::int64_t received_bytes = 0;
    std::int64_t chunk_bytes = 0;
    std::int64_t expires_at = 0;
};

// What negotiation decided about one offered file.
enum class UploadDecision {
    Present,
    Accepted,
    UnsupportedFormat,
    TooLarge,
    QuotaExceeded,
    LibraryClosed,
    TooManySessions,
};

std::string_view upload_decision_text(UploadDecision decision) noexcept;

// One verdict, carrying back the normalised hash it answers; `track_id` only for a file already
// present, `session` only for an accepted one.
struct UploadVerdict {
    std::string full_hash;
    UploadDecision decision = UploadDecision::Accepted;
    std::optional<util::Uuid> track_id;
    std::optional<UploadSessionState> session;
};

// What a committed upload became.
struct CommittedUpload {
    util::Uuid track_id;
    std::string full_hash;
};

// (id, library_id) texts of queued scan jobs as UUID pairs; the first bad text fails the list.
std::vector<std::pair<util::Uuid, util::Uuid>>
collect_scan_job_ids(const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace tarnwick::storage::rows
