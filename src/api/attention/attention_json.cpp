#include "api/attention/attention_json.hpp"

#include "api/catalog/catalog_json.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::attention {

using json::Object, json::begin_object, json::end_object, json::field_i64, json::field_opt_uuid,
    json::field_record_list, json::field_str, json::field_uuid, json::write_record_list;

void to_json(std::string& out, const services::library::AttentionCount& count) {
    Object obj = begin_object(out, 2);
    field_str(obj, "category", services::library::category_word(count.category));
    field_i64(obj, "count", count.count);
    end_object(obj);
}

void to_json(std::string& out, const services::library::AttentionTrack& track) {
    Object obj = begin_object(out, 64);
    catalog::write_fields(obj, track.song);
    if (track.duplicate_group) {
        field_i64(obj, "duplicate_group", *track.duplicate_group);
    }
    end_object(obj);
}

void to_json(std::string& out, const services::library::CreditFragment& fragment) {
    Object obj = begin_object(out, 3);
    field_str(obj, "name", fragment.name);
    field_opt_uuid(obj, "artist_id", fragment.artist_id);
    field_i64(obj, "album_count", fragment.album_count);
    end_object(obj);
}

void to_json(std::string& out, const services::library::CreditCandidate& candidate) {
    Object obj = begin_object(out, 4);
    field_uuid(obj, "artist_id", candidate.artist_id);
    field_str(obj, "name", candidate.name);
    field_i64(obj, "track_count", candidate.track_count);
    field_record_list(obj, "fragments", candidate.fragments,
                      [](std::string& o, const auto& f) { to_json(o, f); });
    end_object(obj);
}

void to_json(std::string& out, const std::vector<services::library::AttentionCount>& counts) {
    write_record_list(out, counts, [](std::string& o, const auto& c) { to_json(o, c); });
}

void to_json(std::string& out, const std::vector<services::library::AttentionTrack>& tracks) {
    write_record_list(out, tracks, [](std::string& o, const auto& t) { to_json(o, t); });
}

void to_json(std::string& out, const std::vector<services::library::CreditCandidate>& candidates) {
    write_record_list(out, candidates, [](std::string& o, const auto& c) { to_json(o, c); });
}

} // namespace tarnwick::api::attention
