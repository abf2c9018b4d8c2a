#include "api/libraries/library_admin_json.hpp"

#include <boost/json/serialize.hpp>

#include "api/catalog/catalog_json.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::libraries {

using json::Object, json::begin_object, json::end_object, json::field_bool, json::field_i64,
    json::field_json_value, json::field_opt_i64, json::field_opt_str, json::field_opt_uuid,
    json::field_record_list, json::field_str, json::field_uuid, json::write_record_list;

void to_json(std::string& out, const storage::rows::LibrarySettings& settings) {
    Object obj = begin_object(out, 6);
    field_uuid(obj, "id", settings.library.id);
    field_str(obj, "name", settings.library.name);
    field_str(obj, "path", settings.library.root_path.string());
    field_bool(obj, "follow_links", settings.follow_links);
    field_bool(obj, "watch", settings.watch);
    field_bool(obj, "accepts_uploads", settings.accepts_uploads);
    end_object(obj);
}

void to_json(std::string& out, const library::lifecycle::LibraryUpdated& updated) {
    Object obj = begin_object(out, 1);
    field_opt_uuid(obj, "scan_id", updated.scan_id);
    end_object(obj);
}

void to_json(std::string& out, const library::lifecycle::LibraryDeleted& deleted) {
    Object obj = begin_object(out, 3);
    field_i64(obj, "tracks", deleted.tracks);
    field_i64(obj, "albums", deleted.albums);
    field_i64(obj, "artists", deleted.artists);
    end_object(obj);
}

void to_json(std::string& out, const services::library::LibraryEvent& event) {
    Object obj = begin_object(out, 7);
    field_i64(obj, "cursor", event.cursor);
    field_str(obj, "entity_type", event.entity_type);
    field_uuid(obj, "entity_id", event.entity_id);
    field_str(obj, "action", event.action);
    field_json_value(obj, "payload", boost::json::serialize(event.payload));
    field_i64(obj, "changed_at", event.changed_at);
    if (event.origin_device_id) {
        field_uuid(obj, "origin_device_id", *event.origin_device_id);
    }
    end_object(obj);
}

void to_json(std::string& out, const services::library::LibraryEventPage& page) {
    Object obj = begin_object(out, 4);
    obj.key("events");
    write_record_list(obj.buffer(), page.events,
                      [](std::string& buffer, const services::library::LibraryEvent& event) {
                          to_json(buffer, event);
                      });
    field_i64(obj, "next_cursor", page.next_cursor);
    field_bool(obj, "has_more", page.has_more);
    field_i64(obj, "purged_through", page.purged_through);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::UnavailableTrack& track) {
    Object obj = begin_object(out, 12);
    field_uuid(obj, "id", track.id);
    field_str(obj, "relative_path", track.relative_path);
    field_str(obj, "title", track.title);
    field_opt_str(obj, "artist", track.artist);
    field_opt_str(obj, "album", track.album);
    field_i64(obj, "duration_ms", track.duration_ms);
    field_i64(obj, "unavailable_since", track.unavailable_since);
    field_i64(obj, "playlist_entries", track.playlist_entries);
    field_i64(obj, "favorites", track.favorites);
    field_i64(obj, "plays", track.plays);
    field_opt_i64(obj, "purged_at", track.purged_at);
    field_opt_i64(obj, "deleted_after", track.deleted_after);
    end_object(obj);
}

void to_json(std::string& out, const library::lifecycle::UnavailableTracks& tracks) {
    Object obj = begin_object(out, 2);
    field_i64(obj, "total", tracks.total);
    obj.key("tracks");
    write_record_list(obj.buffer(), tracks.tracks,
                      [](std::string& buffer, const storage::rows::UnavailableTrack& track) {
                          to_json(buffer, track);
                      });
    end_object(obj);
}

void to_json(std::string& out, const library::lifecycle::PurgeOutcome& outcome) {
    Object obj = begin_object(out, 2);
    field_i64(obj, "purged", outcome.purged);
    field_opt_i64(obj, "restorable_until", outcome.restorable_until);
    end_object(obj);
}

void to_json(std::string& out, const RestoreOutcome& outcome) {
    Object obj = begin_object(out, 1);
    field_i64(obj, "restored", outcome.restored);
    end_object(obj);
}

void to_json(std::string& out, const services::library::DiskListing& listing) {
    Object obj = begin_object(out, 5);
    field_str(obj, "path", listing.path);
    field_i64(obj, "folder_total", listing.folder_total);
    field_i64(obj, "track_total", listing.track_total);
    field_record_list(obj, "folders", listing.folders,
                      [](std::string& buffer, const services::library::DiskFolder& folder) {
                          Object entry = begin_object(buffer, 4);
                          field_str(entry, "name", folder.name);
                          field_str(entry, "path", folder.path);
                          field_i64(entry, "track_count", folder.track_count);
                          field_i64(entry, "nested_track_count", folder.nested_track_count);
                          end_object(entry);
                      });
    field_record_list(obj, "tracks", listing.tracks,
                      [](std::string& buffer, const services::library::DiskTrack& track) {
                          Object entry = begin_object(buffer, 2);
                          field_str(entry, "name", track.name);
                          entry.key("song");
                          catalog::to_json(buffer, track.song);
                          end_object(entry);
                      });
    end_object(obj);
}

} // namespace tarnwick::api::libraries
