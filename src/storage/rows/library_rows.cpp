#include "storage/rows/library_rows.hpp"

#include "util/service_error.hpp"

namespace tarnwick::storage::rows {

using namespace storage;

std::string_view library_visibility_text(LibraryVisibility visibility) noexcept {
    return visibility == LibraryVisibility::Shared ? "shared" : "private";
}

std::string_view library_role_text(LibraryRole role) noexcept {
    switch (role) {
    case LibraryRole::Owner:
        return "owner";
    case LibraryRole::Manager:
        return "manager";
    case LibraryRole::Listener:
        return "listener";
    }
    return "listener";
}

std::string_view upload_decision_text(UploadDecision decision) noexcept {
    switch (decision) {
    case UploadDecision::Present:
        return "present";
    case UploadDecision::Accepted:
        return "accepted";
    case UploadDecision::UnsupportedFormat:
        return "unsupported_format";
    case UploadDecision::TooLarge:
        return "too_large";
    case UploadDecision::QuotaExceeded:
        return "quota_exceeded";
    case UploadDecision::LibraryClosed:
        return "library_closed";
    case UploadDecision::TooManySessions:
        break;
    }
    return "too_many_sessions";
}

LibraryVisibility parse_library_visibility(std::string_view text) {
    if (text == "private") {
        return LibraryVisibility::Private;
    }
    if (text == "shared") {
        return LibraryVisibility::Shared;
    }
    throw DecodeError::decode("visibility must be private or shared");
}

LibraryRole parse_library_role(std::string_view text) {
    if (text == "owner") {
        return LibraryRole::Owner;
    }
    if (text == "manager") {
        return LibraryRole::Manager;
    }
    if (text == "listener") {
        return LibraryRole::Listener;
    }
    throw DecodeError::decode("library role must be owner, manager or listener");
}

LibraryRoot LibraryRoot::from_row(const Row& row) {
    LibraryRoot r;
    r.id = col_uuid(row, "id");
    r.name = col_text(row, "name");
    r.root_path = col_path(row, "root_path");
    return r;
}

LibraryWatchRow LibraryWatchRow::from_row(const Row& row) {
    LibraryWatchRow w;
    w.follow_links = col_flag(row, "follow_links");
    w.root = LibraryRoot::from_row(row);
    return w;
}

LibrarySettings LibrarySettings::from_row(const Row& row) {
    LibrarySettings s;
    s.follow_links = col_flag(row, "follow_links");
    s.watch = col_flag(row, "watch");
    s.accepts_uploads = col_flag(row, "accepts_uploads");
    s.library = LibraryRoot::from_row(row);
    return s;
}

LibraryAccess LibraryAccess::from_row(const Row& row) {
    LibraryAccess a;
    a.id = col_uuid(row, "id");
    a.name = col_text(row, "name");
    a.visibility =
        parse_library_visibility(col_opt_text_view(row, "visibility").value_or(std::string_view()));
    a.role = parse_library_role(col_opt_text_view(row, "role").value_or(std::string_view()));
    a.last_scan_started_at = col_opt_int(row, "last_scan_started_at");
    a.last_scan_completed_at = col_opt_int(row, "last_scan_completed_at");
    a.accepts_uploads = col_flag(row, "accepts_uploads");
    a.accepts_canvas = col_flag(row, "accepts_canvas");
    a.follow_links = col_flag(row, "follow_links");
    a.events_cursor = col_int(row, "events_cursor");
    return a;
}

LibraryMember LibraryMember::from_row(const Row& row) {
    LibraryMember m;
    m.user_id = col_uuid(row, "user_id");
    m.username = col_text(row, "username");
    m.role = col_text(row, "role");
    m.created_at = col_int(row, "created_at");
    return m;
}

ScanJobRecord ScanJobRecord::from_row(const Row& row) {
    ScanJobRecord j;
    j.id = col_uuid(row, "id");
    j.library_id = col_uuid(row, "library_id");
    j.status = col_text(row, "status");
    j.total_files = col_int(row, "total_files");
    j.processed_files = col_int(row, "processed_files");
    j.added = col_int(row, "added");
    j.updated = col_int(row, "updated");
    j.moved = col_int(row, "moved");
    j.skipped = col_int(row, "skipped");
    j.unavailable = col_int(row, "unavailable");
    j.errors = col_int(row, "errors");
    j.excluded = col_int(row, "excluded");
    j.skipped_links = col_int(row, "skipped_links");
    j.current_path = col_opt_text(row, "current_path");
    j.message = col_opt_text(row, "message");
    return j;
}

FiledFolder FiledFolder::from_row(const Row& row) {
    FiledFolder f;
    try {
        const std::string id = col_text(row, "id");
        const std::optional<std::string> parent = col_opt_text(row, "parent_id");
        auto parsed = parse_uuid(id);
        if (!parsed) {
            throw util::ServiceError::invalid();
        }
        f.id = *parsed;
        if (parent) {
            auto parsed_parent = parse_uuid(*parent);
            if (!parsed_parent) {
                throw util::ServiceError::invalid();
            }
            f.parent_id = *parsed_parent;
        }
        f.name = col_text(row, "name");
        f.track_count = col_int(row, "track_count");
    } catch (const Error& e) {
        throw util::ServiceError::database(e.what());
    }
    return f;
}

IdName IdName::from_row(const Row& row) {
    IdName n;
    n.id = col_uuid(row, "id");
    n.name = col_text(row, "name");
    return n;
}

std::vector<std::pair<util::Uuid, util::Uuid>>
collect_scan_job_ids(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::pair<util::Uuid, util::Uuid>> out;
    out.reserve(pairs.size());
    for (const auto& [id, library_id] : pairs) {
        const util::Uuid job = decode_uuid(id);
        out.emplace_back(job, decode_uuid(library_id));
    }
    return out;
}

} // namespace tarnwick::storage::rows
