#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/scan_jobs.hpp"
#include "storage/rows/library_rows.hpp"
#include "storage/rows/quality_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "storage/rows/user_rows.hpp"
#include "util/uuid.hpp"
#include "json/writer.hpp"

// The JSON forms of the library bodies (a library as a member sees it, a new library, a scan and
// its history entry, filed
// folders, credit decisions, a file's measured quality) and of the upload session and transcoding
// profile bodies.
namespace tarnwick::api::libraries {

struct CreateLibraryResponse {
    util::Uuid library_id;
    util::Uuid scan_id; // the scan queued for it
};

// The answer to a scan request: the id of the scan it queued.
struct ScanQueuedResponse {
    util::Uuid scan_id;
};

// What deleting a folder did: the tracks filed in it or under it, now unfiled.
struct FolderRemoved {
    std::int64_t unfiled = 0;
};

// What a placement did: the distinct tracks filed (or unfiled when the folder was null).
struct Placed {
    std::int64_t placed = 0;
};

struct TranscodingProfiles {
    std::vector<storage::rows::TranscodingProfileItem>
        profiles;                          // the default first, then by client name
    std::vector<std::string> seen_clients; // oldest first
};

void to_json(std::string& out, const CreateLibraryResponse& created);
void to_json(std::string& out, const ScanQueuedResponse& queued);
void to_json(std::string& out, const tarnwick::catalog::ScanHistoryEntry& entry);
void to_json(std::string& out, const storage::rows::LibraryAccess& library);
void to_json(std::string& out, const std::vector<storage::rows::LibraryAccess>& libraries);
// Compact, on one line: it is also the data line of a server-sent event.
void to_json(std::string& out, const storage::rows::ScanJobRecord& scan);
void to_json(std::string& out, const storage::rows::FiledFolder& folder);
void to_json(std::string& out, const storage::rows::FiledTree& tree);
void to_json(std::string& out, const FolderRemoved& removed);
void to_json(std::string& out, const Placed& placed);
void to_json(std::string& out, const storage::rows::CreditDecisionRecord& decision);
void to_json(std::string& out, const storage::rows::TrackQuality& quality);
void to_json(std::string& out, const storage::rows::QualitySummary& summary);
// The member `analysis` of an open summary.
void field_analysis(json::Object& object, const storage::rows::QualityAnalysis& analysis);
// The quality list: each song's members, then `quality` with all six of its members.
void to_json(
    std::string& out,
    const std::vector<std::pair<storage::rows::SongItem, storage::rows::TrackQuality>>& page);
void to_json(std::string& out, const storage::rows::TrackQualityDetail& detail);
void to_json(std::string& out, const storage::rows::UploadSessionState& session);
// A verdict leaves out `track_id` and `session` when they have no value.
void to_json(std::string& out, const storage::rows::UploadVerdict& verdict);
// {"verdicts":[...]}
void to_json(std::string& out, const std::vector<storage::rows::UploadVerdict>& verdicts);
void to_json(std::string& out, const storage::rows::CommittedUpload& committed);
void to_json(std::string& out, const storage::rows::TranscodingProfileItem& profile);
void to_json(std::string& out, const TranscodingProfiles& profiles);

// The member `verdict` in whichever object is open (a quality entry, a detail, a count).
void write_verdict(json::Object& object, storage::rows::QualityVerdict verdict);

} // namespace tarnwick::api::libraries
