#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/rows/library_rows.hpp"
#include "storage/rows/quality_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "storage/rows/user_rows.hpp"
#include "util/uuid.hpp"
#include "json/writer.hpp"

// The JSON forms of the library bodies (a library as a member sees it, a new library, a scan, filed
// folders, credit decisions, a file's measured quality) and of the upload session and transcoding
// profile bodies.
namespace tarnwick {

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
    std::vector<TranscodingProfileItem> profiles; // the default first, then by client name
    std::vector<std::string> seen_clients;        // oldest first
};

namespace api_json {

void to_json(std::string& out, const CreateLibraryResponse& created);
void to_json(std::string& out, const ScanQueuedResponse& queued);
void to_json(std::string& out, const LibraryAccess& library);
void to_json(std::string& out, const std::vector<LibraryAccess>& libraries);
// Compact, on one line: it is also the data line of a server-sent event.
void to_json(std::string& out, const ScanJobRecord& scan);
void to_json(std::string& out, const FiledFolder& folder);
void to_json(std::string& out, const FiledTree& tree);
void to_json(std::string& out, const FolderRemoved& removed);
void to_json(std::string& out, const Placed& placed);
void to_json(std::string& out, const CreditDecisionRecord& decision);
void to_json(std::string& out, const TrackQuality& quality);
void to_json(std::string& out, const QualitySummary& summary);
// The member `analysis` of an open summary.
void field_analysis(json_out::Object& object, const QualityAnalysis& analysis);
// The quality list: each song's members, then `quality` with all six of its members.
void to_json(std::string& out, const std::vector<std::pair<SongItem, TrackQuality>>& page);
void to_json(std::string& out, const TrackQualityDetail& detail);
void to_json(std::string& out, const UploadSessionState& session);
// A verdict leaves out `track_id` and `session` when they have no value.
void to_json(std::string& out, const UploadVerdict& verdict);
// {"verdicts":[...]}
void to_json(std::string& out, const std::vector<UploadVerdict>& verdicts);
void to_json(std::string& out, const CommittedUpload& committed);
void to_json(std::string& out, const TranscodingProfileItem& profile);
void to_json(std::string& out, const TranscodingProfiles& profiles);

// The member `verdict` in whichever object is open (a quality entry, a detail, a count).
void write_verdict(json_out::Object& object, QualityVerdict verdict);

} // namespace api_json

} // namespace tarnwick
