#include "api/shares/share_json.hpp"

#include <boost/json/parse.hpp>

#include "api/catalog/catalog_json.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::shares {

using json::Object, json::begin_object, json::end_object, json::field_i64, json::field_opt_i64,
    json::field_opt_str, json::field_str, json::field_uuid, json::write_record_list,
    json::write_uuid;

namespace {

// Members of the song form a visitor is not shown.
constexpr std::string_view private_members[] = {
    "starred_at", "user_rating", "play_count", "last_played_at", "full_hash", "relative_path",
};

} // namespace

void to_json(std::string& out, const services::shares::ShareResponse& share) {
    Object obj = begin_object(out, 8);
    field_uuid(obj, "id", share.id);
    if (share.url) {
        field_str(obj, "url", *share.url);
    }
    field_opt_str(obj, "description", share.description);
    field_opt_i64(obj, "expires_at", share.expires_at);
    field_i64(obj, "created_at", share.created_at);
    field_i64(obj, "visit_count", share.visit_count);
    field_opt_i64(obj, "max_visits", share.max_visits);
    obj.key("track_ids");
    write_record_list(obj.buffer(), share.track_ids, [](std::string& buffer, const util::Uuid& id) {
        // `write_uuid` writes the bare text: the quotes are ours.
        buffer += '"';
        write_uuid(buffer, id);
        buffer += '"';
    });
    end_object(obj);
}

void write_list(std::string& out, std::span<const services::shares::ShareResponse> shares) {
    write_record_list(out, shares,
                      [](std::string& buffer, const services::shares::ShareResponse& share) {
                          to_json(buffer, share);
                      });
}

boost::json::value to_value(const storage::rows::ArtistRef& artist) {
    boost::json::object object;
    object["id"] = artist.id.to_string();
    object["name"] = artist.name;
    return object;
}

boost::json::object public_song_value(const storage::rows::SongItem& song) {
    std::string text;
    catalog::to_json(text, song);
    boost::json::object object = boost::json::parse(text).as_object();
    for (const auto name : private_members) {
        object.erase(name);
    }
    return object;
}

} // namespace tarnwick::api::shares
