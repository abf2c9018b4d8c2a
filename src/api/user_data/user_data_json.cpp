#include "api/user_data/user_data_json.hpp"

#include "api/catalog/catalog_json.hpp"
#include "services/user_data/playback.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::user_data {

using json::Array, json::Object, json::begin_array, json::begin_object, json::end_array,
    json::end_object, json::field_bool, json::field_i64, json::field_opt_str, json::field_opt_uuid,
    json::field_str, json::field_uuid, json::write_null, json::write_record_list;

void write_list(std::string& out, std::span<const storage::rows::StarredEntry> stars) {
    write_record_list(out, stars, [](std::string& buffer, const storage::rows::StarredEntry& s) {
        Object obj = begin_object(buffer, 3);
        field_str(obj, "entity_type", s.entity_type);
        field_uuid(obj, "entity_id", s.entity_id);
        field_i64(obj, "starred_at", s.starred_at);
        end_object(obj);
    });
}

void write_list(std::string& out, std::span<const storage::rows::RatingItem> ratings) {
    write_record_list(out, ratings, [](std::string& buffer, const storage::rows::RatingItem& r) {
        Object obj = begin_object(buffer, 4);
        field_str(obj, "entity_type", r.entity_type);
        field_uuid(obj, "entity_id", r.entity_id);
        field_i64(obj, "rating", r.rating);
        field_i64(obj, "updated_at", r.updated_at);
        end_object(obj);
    });
}

void write_list(std::string& out, std::span<const storage::rows::HistoryItem> history) {
    write_record_list(out, history, [](std::string& buffer, const storage::rows::HistoryItem& h) {
        Object obj = begin_object(buffer, 3);
        field_uuid(obj, "track_id", h.track_id);
        field_bool(obj, "submission", h.submission);
        field_i64(obj, "played_at", h.played_at);
        end_object(obj);
    });
}

void write_list(std::string& out, std::span<const storage::rows::BookmarkItem> bookmarks) {
    write_record_list(out, bookmarks,
                      [](std::string& buffer, const storage::rows::BookmarkItem& b) {
                          Object obj = begin_object(buffer, 5);
                          field_i64(obj, "position_ms", b.position_ms);
                          field_opt_str(obj, "comment", b.comment);
                          field_i64(obj, "created_at", b.created_at);
                          field_i64(obj, "updated_at", b.updated_at);
                          obj.key("song");
                          catalog::to_json(buffer, b.song);
                          end_object(obj);
                      });
}

void write_list(std::string& out, std::span<const services::user_data::NowPlayingEntry> playing) {
    write_record_list(out, playing,
                      [](std::string& buffer, const services::user_data::NowPlayingEntry& e) {
                          Object obj = begin_object(buffer, 3);
                          field_str(obj, "username", e.username);
                          obj.key("song");
                          catalog::to_json(buffer, e.song);
                          field_i64(obj, "started_at", e.started_at);
                          end_object(obj);
                      });
}

namespace {

// The queue object's members before its songs.
Object begin_queue(std::string& out, const storage::rows::QueueItem& queue) {
    Object obj = begin_object(out, 5);
    field_opt_uuid(obj, "current", queue.current);
    field_i64(obj, "position_ms", queue.position_ms);
    field_opt_str(obj, "changed_by", queue.changed_by);
    field_i64(obj, "updated_at", queue.updated_at);
    return obj;
}

} // namespace

void write_queue(std::string& out, const std::optional<storage::rows::QueueItem>& queue) {
    if (!queue) {
        write_null(out);
        return;
    }
    Object obj = begin_queue(out, *queue);
    catalog::field_song_list(obj, "songs", queue->songs);
    end_object(obj);
}

void write_queue(std::string& out, const services::user_data::QueueTexts& queue) {
    if (!queue.queue) {
        write_null(out);
        return;
    }
    Object obj = begin_queue(out, *queue.queue);
    obj.key("songs");
    Array songs = begin_array(out, queue.songs.size());
    for (const std::uint32_t k : queue.songs) {
        songs.next();
        json::growing([&] { queue.texts.append(out, k); });
    }
    end_array(songs);
    end_object(obj);
}

void field_queue(Object& object, const std::optional<storage::rows::QueueItem>& queue) {
    object.key("queue");
    write_queue(object.buffer(), queue);
}

void field_history(Object& object, std::span<const storage::rows::HistoryItem> history) {
    object.key("history");
    write_list(object.buffer(), history);
}

void field_bookmarks(Object& object, std::span<const storage::rows::BookmarkItem> bookmarks) {
    object.key("bookmarks");
    write_list(object.buffer(), bookmarks);
}

} // namespace tarnwick::api::user_data
