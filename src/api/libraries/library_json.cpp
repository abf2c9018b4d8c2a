#include "api/libraries/library_json.hpp"

#include "api/catalog/catalog_json.hpp"

namespace tarnwick {

namespace api::libraries {

using json::Array, json::Object, json::begin_array, json::begin_object, json::element_object,
    json::end_array, json::end_object, json::field_array, json::field_bool, json::field_i64,
    json::field_null, json::field_object, json::field_opt_f64, json::field_opt_i64,
    json::field_opt_str, json::field_opt_u32, json::field_opt_uuid, json::field_record_list,
    json::field_str, json::field_string_list, json::field_uuid, json::write_f64,
    json::write_record_list;

void to_json(std::string& out, const CreateLibraryResponse& created) {
    Object obj = begin_object(out, 2);
    field_uuid(obj, "library_id", created.library_id);
    field_uuid(obj, "scan_id", created.scan_id);
    end_object(obj);
}

void to_json(std::string& out, const ScanQueuedResponse& queued) {
    Object obj = begin_object(out, 1);
    field_uuid(obj, "scan_id", queued.scan_id);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::LibraryAccess& library) {
    Object obj = begin_object(out, 10);
    field_uuid(obj, "id", library.id);
    field_str(obj, "name", library.name);
    field_str(obj, "visibility", storage::rows::library_visibility_text(library.visibility));
    field_str(obj, "role", storage::rows::library_role_text(library.role));
    field_opt_i64(obj, "last_scan_started_at", library.last_scan_started_at);
    field_opt_i64(obj, "last_scan_completed_at", library.last_scan_completed_at);
    field_bool(obj, "accepts_uploads", library.accepts_uploads);
    field_bool(obj, "accepts_canvas", library.accepts_canvas);
    field_bool(obj, "follow_links", library.follow_links);
    field_i64(obj, "events_cursor", library.events_cursor);
    end_object(obj);
}

void to_json(std::string& out, const std::vector<storage::rows::LibraryAccess>& libraries) {
    write_record_list(
        out, libraries,
        [](std::string& buffer, const storage::rows::LibraryAccess& l) { to_json(buffer, l); });
}

namespace {

// The members of a scan's record, shared by the record alone and by its history entry.
constexpr std::size_t scan_record_members = 15;
void scan_record_fields(Object& obj, const storage::rows::ScanJobRecord& scan) {
    field_uuid(obj, "id", scan.id);
    field_uuid(obj, "library_id", scan.library_id);
    field_str(obj, "status", scan.status);
    field_i64(obj, "total_files", scan.total_files);
    field_i64(obj, "processed_files", scan.processed_files);
    field_i64(obj, "added", scan.added);
    field_i64(obj, "updated", scan.updated);
    field_i64(obj, "moved", scan.moved);
    field_i64(obj, "skipped", scan.skipped);
    field_i64(obj, "unavailable", scan.unavailable);
    field_i64(obj, "errors", scan.errors);
    field_i64(obj, "excluded", scan.excluded);
    field_i64(obj, "skipped_links", scan.skipped_links);
    field_opt_str(obj, "current_path", scan.current_path);
    field_opt_str(obj, "message", scan.message);
}

} // namespace

void to_json(std::string& out, const storage::rows::ScanJobRecord& scan) {
    Object obj = begin_object(out, scan_record_members);
    scan_record_fields(obj, scan);
    end_object(obj);
}

void to_json(std::string& out, const tarnwick::catalog::ScanHistoryEntry& entry) {
    Object obj = begin_object(out, scan_record_members + 6);
    scan_record_fields(obj, entry.scan);
    field_str(obj, "trigger", entry.trigger);
    field_bool(obj, "full_scan", entry.full_scan);
    field_i64(obj, "created_at", entry.created_at);
    field_opt_i64(obj, "started_at", entry.started_at);
    field_opt_i64(obj, "completed_at", entry.completed_at);
    Array files = field_array(obj, "error_files", entry.error_files.size());
    for (const auto& [path, message] : entry.error_files) {
        Object file = element_object(files, 2);
        field_str(file, "path", path);
        field_str(file, "message", message);
        end_object(file);
    }
    end_array(files);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::FiledFolder& folder) {
    Object obj = begin_object(out, 4);
    field_uuid(obj, "id", folder.id);
    field_opt_uuid(obj, "parent_id", folder.parent_id);
    field_str(obj, "name", folder.name);
    field_i64(obj, "track_count", folder.track_count);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::FiledTree& tree) {
    Object obj = begin_object(out, 2);
    field_record_list(
        obj, "folders", tree.folders,
        [](std::string& buffer, const storage::rows::FiledFolder& f) { to_json(buffer, f); });
    field_i64(obj, "unfiled_track_count", tree.unfiled_track_count);
    end_object(obj);
}

void to_json(std::string& out, const FolderRemoved& removed) {
    Object obj = begin_object(out, 1);
    field_i64(obj, "unfiled", removed.unfiled);
    end_object(obj);
}

void to_json(std::string& out, const Placed& placed) {
    Object obj = begin_object(out, 1);
    field_i64(obj, "placed", placed.placed);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::CreditDecisionRecord& d) {
    // `parts` is left out, never null, when the decision keeps the credit whole.
    Object obj = begin_object(out, d.parts ? 6 : 5);
    field_uuid(obj, "id", d.id);
    field_str(obj, "credit", d.credit);
    field_str(obj, "decision", storage::rows::credit_decision_text(d.decision));
    if (d.parts) {
        field_string_list(obj, "parts", *d.parts);
    }
    field_opt_str(obj, "decided_by", d.decided_by);
    field_i64(obj, "decided_at", d.decided_at);
    end_object(obj);
}

void write_verdict(Object& object, storage::rows::QualityVerdict verdict) {
    field_str(object, "verdict", storage::rows::quality_verdict_text(verdict));
}

void to_json(std::string& out, const storage::rows::TrackQuality& q) {
    Object obj = begin_object(out, 6);
    write_verdict(obj, q.verdict);
    field_opt_f64(obj, "cutoff_hz", q.cutoff_hz);
    field_opt_f64(obj, "wall_db", q.wall_db);
    field_opt_f64(obj, "nyquist_hz", q.nyquist_hz);
    field_opt_i64(obj, "effective_bits", q.effective_bits);
    field_opt_i64(obj, "analyzed_at", q.analyzed_at);
    end_object(obj);
}

namespace {

void write_quality_members(Object& obj, const storage::rows::TrackQuality& q) {
    write_verdict(obj, q.verdict);
    field_opt_f64(obj, "cutoff_hz", q.cutoff_hz);
    field_opt_f64(obj, "wall_db", q.wall_db);
    field_opt_f64(obj, "nyquist_hz", q.nyquist_hz);
    field_opt_i64(obj, "effective_bits", q.effective_bits);
    field_opt_i64(obj, "analyzed_at", q.analyzed_at);
}

} // namespace

void to_json(std::string& out, const storage::rows::QualitySummary& s) {
    Object obj = begin_object(out, 5);
    field_bool(obj, "enabled", s.enabled);
    field_i64(obj, "lossless", s.lossless);
    field_i64(obj, "measured", s.measured);
    Array verdicts = field_array(obj, "verdicts", s.verdicts.size());
    for (const auto& [verdict, count] : s.verdicts) {
        verdicts.next();
        Object entry = begin_object(verdicts.buffer(), 2);
        write_verdict(entry, verdict);
        field_i64(entry, "count", count);
        end_object(entry);
    }
    end_array(verdicts);
    field_analysis(obj, s.analysis);
    end_object(obj);
}

void field_analysis(Object& object, const storage::rows::QualityAnalysis& a) {
    Object obj = field_object(object, "analysis", 4);
    field_str(obj, "state", storage::rows::analysis_state_text(a.state));
    field_i64(obj, "in_flight", a.in_flight);
    field_opt_i64(obj, "pass_started_at", a.pass_started_at);
    field_opt_i64(obj, "last_measured_at", a.last_measured_at);
    end_object(obj);
}

void to_json(
    std::string& out,
    const std::vector<std::pair<storage::rows::SongItem, storage::rows::TrackQuality>>& page) {
    Array array = begin_array(out, page.size());
    for (const auto& [song, quality] : page) {
        array.next();
        Object obj = begin_object(array.buffer(), 64);
        catalog::write_fields(obj, song);
        Object q = field_object(obj, "quality", 6);
        write_quality_members(q, quality);
        end_object(q);
        end_object(obj);
    }
    end_array(array);
}

void to_json(std::string& out, const storage::rows::TrackQualityDetail& d) {
    Object obj = begin_object(out, 7);
    write_quality_members(obj, d.quality);
    if (d.spectrum) {
        Array bands = field_array(obj, "spectrum", d.spectrum->size());
        for (const std::uint8_t byte : *d.spectrum) {
            bands.next();
            write_f64(bands.buffer(), -0.5 * static_cast<double>(byte));
        }
        end_array(bands);
    } else {
        field_null(obj, "spectrum");
    }
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::UploadSessionState& s) {
    Object obj = begin_object(out, 5);
    field_uuid(obj, "session_id", s.session_id);
    field_i64(obj, "next_chunk", s.next_chunk);
    field_i64(obj, "received_bytes", s.received_bytes);
    field_i64(obj, "chunk_bytes", s.chunk_bytes);
    field_i64(obj, "expires_at", s.expires_at);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::UploadVerdict& v) {
    Object obj = begin_object(out, 2 + (v.track_id ? 1 : 0) + (v.session ? 1 : 0));
    field_str(obj, "full_hash", v.full_hash);
    field_str(obj, "decision", storage::rows::upload_decision_text(v.decision));
    if (v.track_id) {
        field_uuid(obj, "track_id", *v.track_id);
    }
    if (v.session) {
        obj.key("session");
        to_json(obj.buffer(), *v.session);
    }
    end_object(obj);
}

void to_json(std::string& out, const std::vector<storage::rows::UploadVerdict>& verdicts) {
    Object obj = begin_object(out, 1);
    field_record_list(
        obj, "verdicts", verdicts,
        [](std::string& buffer, const storage::rows::UploadVerdict& v) { to_json(buffer, v); });
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::CommittedUpload& c) {
    Object obj = begin_object(out, 2);
    field_uuid(obj, "track_id", c.track_id);
    field_str(obj, "full_hash", c.full_hash);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::TranscodingProfileItem& p) {
    Object obj = begin_object(out, 4);
    field_opt_str(obj, "client", p.client);
    field_str(obj, "format", p.format);
    field_opt_u32(obj, "bitrate", p.bitrate);
    field_i64(obj, "updated_at", p.updated_at);
    end_object(obj);
}

void to_json(std::string& out, const TranscodingProfiles& p) {
    Object obj = begin_object(out, 2);
    field_record_list(obj, "profiles", p.profiles,
                      [](std::string& buffer, const storage::rows::TranscodingProfileItem& item) {
                          to_json(buffer, item);
                      });
    field_string_list(obj, "seen_clients", p.seen_clients);
    end_object(obj);
}

} // namespace api::libraries

} // namespace tarnwick
