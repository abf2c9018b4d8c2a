// tw-apply-tracks: applies JSON-lines extraction records to a data folder's catalogue the way a
// scan does (25 files per write transaction, then the derivations), without reading any audio.
//
//   tw-apply-tracks --data-dir DIR --library ID [FILE]     (records from FILE or standard input)
//
// One JSON object per line, its members named like the fields of `ExtractedTrack`: texts,
// integers, reals, lists of texts, "lyrics" as [{"lang","content","source","synced"}],
// "artwork" as {"hash","format","source","byte_size"}, "role_credits" as [{"role","names"}] and
// "performers" as [{"instrument","names"}] (the names text as one performer value gives it).
// "relative_path" and "title" are required; hashes that are left out are derived from the path.
// A record whose relative path names a stored track of the library re-applies that track.
// The identity rules come from TARNWICK_PID_ALBUM, TARNWICK_PID_TRACK and TARNWICK_PID_ARTIST.

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "catalog/apply.hpp"
#include "catalog/derivations.hpp"
#include "data_database.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"

namespace {

using namespace tarnwick;
namespace json = boost::json;

constexpr std::size_t chunk_size = 25;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string hex_sha256(std::string_view text, std::string_view salt) {
    const std::string input = std::string(salt) + std::string(text);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0F]);
    }
    return out;
}

class Record {
public:
    explicit Record(const json::object& object) : object_(object) {}

    std::optional<std::string> text(std::string_view name) {
        const json::value* v = take(name);
        if (v == nullptr || v->is_null()) {
            return std::nullopt;
        }
        if (!v->is_string()) {
            throw Failure(std::string(name) + " must be a text");
        }
        return std::string(v->as_string());
    }
    std::optional<std::int64_t> integer(std::string_view name) {
        const json::value* v = take(name);
        if (v == nullptr || v->is_null()) {
            return std::nullopt;
        }
        if (!v->is_int64()) {
            throw Failure(std::string(name) + " must be an integer");
        }
        return v->as_int64();
    }
    std::optional<double> real(std::string_view name) {
        const json::value* v = take(name);
        if (v == nullptr || v->is_null()) {
            return std::nullopt;
        }
        if (!v->is_number()) {
            throw Failure(std::string(name) + " must be a number");
        }
        return v->to_number<double>();
    }
    bool flag(std::string_view name) {
        const json::value* v = take(name);
        if (v == nullptr || v->is_null()) {
            return false;
        }
        if (!v->is_bool()) {
            throw Failure(std::string(name) + " must be true or false");
        }
        return v->as_bool();
    }
    std::vector<std::string> texts(std::string_view name) { return texts_of(name, take(name)); }
    const json::array* array(std::string_view name) {
        const json::value* v = take(name);
        if (v == nullptr || v->is_null()) {
            return nullptr;
        }
        if (!v->is_array()) {
            throw Failure(std::string(name) + " must be a list");
        }
        return &v->as_array();
    }
    const json::object* object(std::string_view name) {
        const json::value* v = take(name);
        if (v == nullptr || v->is_null()) {
            return nullptr;
        }
        if (!v->is_object()) {
            throw Failure(std::string(name) + " must be an object");
        }
        return &v->as_object();
    }
    // Every member must have been read: a misspelt name is refused, not ignored.
    void finish() const {
        for (const auto& member : object_) {
            if (std::find(read_.begin(), read_.end(), member.key()) == read_.end()) {
                throw Failure("unknown field " + std::string(member.key()));
            }
        }
    }

    static std::vector<std::string> texts_of(std::string_view name, const json::value* v) {
        std::vector<std::string> out;
        if (v == nullptr || v->is_null()) {
            return out;
        }
        if (!v->is_array()) {
            throw Failure(std::string(name) + " must be a list of texts");
        }
        for (const auto& item : v->as_array()) {
            if (!item.is_string()) {
                throw Failure(std::string(name) + " must be a list of texts");
            }
            out.emplace_back(item.as_string());
        }
        return out;
    }

private:
    const json::value* take(std::string_view name) {
        read_.emplace_back(name);
        return object_.if_contains(name);
    }
    const json::object& object_;
    std::vector<std::string> read_;
};

std::string required(Record& r, std::string_view name) {
    auto value = r.text(name);
    if (!value) {
        throw Failure(std::string(name) + " is required");
    }
    return *value;
}

catalog::ExtractedTrack read_track(const json::object& object) {
    Record r(object);
    catalog::ExtractedTrack t;
    t.relative_path = required(r, "relative_path");
    t.title = required(r, "title");
    t.file_size = r.integer("file_size").value_or(0);
    t.file_modified_at = r.integer("file_modified_at").value_or(0);
    t.quick_hash = r.text("quick_hash").value_or(hex_sha256(t.relative_path, "quick:"));
    t.full_hash = r.text("full_hash").value_or(hex_sha256(t.relative_path, "full:"));
    t.lyrics_hash = r.text("lyrics_hash").value_or(hex_sha256("", "lyrics:"));
    t.album_title = r.text("album_title");
    t.year = r.integer("year");
    t.track_number = r.integer("track_number");
    t.disc_number = r.integer("disc_number");
    t.duration_ms = r.integer("duration_ms").value_or(0);
    t.bitrate = r.integer("bitrate");
    t.sample_rate = r.integer("sample_rate");
    t.channels = r.integer("channels");
    t.bit_depth = r.integer("bit_depth");
    t.codec = r.text("codec");
    t.musical_key = r.text("musical_key");
    t.tag_rating = r.integer("tag_rating");
    t.musicbrainz_recording_id = r.text("musicbrainz_recording_id");
    t.musicbrainz_release_id = r.text("musicbrainz_release_id");
    t.musicbrainz_artist_id = r.text("musicbrainz_artist_id");
    t.replay_gain_track_gain = r.real("replay_gain_track_gain");
    t.replay_gain_track_peak = r.real("replay_gain_track_peak");
    t.replay_gain_album_gain = r.real("replay_gain_album_gain");
    t.replay_gain_album_peak = r.real("replay_gain_album_peak");
    t.bpm = r.integer("bpm");
    t.sort_title = r.text("sort_title");
    t.sort_album = r.text("sort_album");
    t.comment = r.text("comment");
    t.isrc = r.text("isrc");
    t.moods = r.text("moods");
    t.explicit_status = r.text("explicit_status");
    t.disc_subtitle = r.text("disc_subtitle");
    t.artist = r.text("artist");
    t.artists = r.texts("artists");
    t.album_artist = r.text("album_artist");
    t.album_artists = r.texts("album_artists");
    if (const auto* roles = r.array("role_credits")) {
        for (const auto& item : *roles) {
            if (!item.is_object()) {
                throw Failure("role_credits must hold objects");
            }
            Record credit(item.as_object());
            const auto word = required(credit, "role");
            const auto role = storage::catalog::role_from_word(word);
            if (!role) {
                throw Failure("unknown credit role " + word);
            }
            t.role_credits.push_back({*role, credit.texts("names")});
            credit.finish();
        }
    }
    if (const auto* performers = r.array("performers")) {
        for (const auto& item : *performers) {
            if (!item.is_object()) {
                throw Failure("performers must hold objects");
            }
            Record performer(item.as_object());
            t.performers.push_back(
                {performer.text("instrument").value_or(""), required(performer, "names")});
            performer.finish();
        }
    }
    t.artist_sort = r.text("artist_sort");
    t.album_artist_sort = r.text("album_artist_sort");
    t.is_compilation = r.flag("is_compilation");
    t.genre = r.text("genre");
    t.original_release_date = r.text("original_release_date");
    t.release_date = r.text("release_date");
    t.release_types = r.text("release_types");
    t.record_labels = r.text("record_labels");
    if (const auto* lyrics = r.array("lyrics")) {
        for (const auto& item : *lyrics) {
            if (!item.is_object()) {
                throw Failure("lyrics must hold objects");
            }
            Record entry(item.as_object());
            catalog::LyricsEntry lyric;
            lyric.lang = entry.text("lang").value_or("xxx");
            lyric.content = required(entry, "content");
            lyric.source = entry.text("source").value_or("embedded");
            lyric.synced = entry.flag("synced");
            entry.finish();
            t.lyrics.push_back(std::move(lyric));
        }
    }
    if (const auto* artwork = r.object("artwork")) {
        Record art(*artwork);
        t.artwork = catalog::ExtractedArtwork{required(art, "hash"), required(art, "format"),
                                              art.text("source").value_or("embedded"),
                                              art.integer("byte_size").value_or(0)};
        art.finish();
    }
    r.finish();
    return t;
}

int usage() {
    std::cerr << "usage: tw-apply-tracks --data-dir DIR --library ID [FILE]\n";
    return 2;
}

std::optional<util::Uuid> stored_track(storage::Connection& connection, const util::Uuid& library,
                                       const std::string& path) {
    auto id = connection.cached("SELECT id FROM track WHERE library_id = ? AND relative_path = ?")
                  .bind(1, library.to_string())
                  .bind(2, path)
                  .scalar_text();
    return id ? util::Uuid::parse(*id) : std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    std::string data_dir;
    std::string library_text;
    std::string input_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data-dir" && i + 1 < argc) {
            data_dir = argv[++i];
        } else if (arg == "--library" && i + 1 < argc) {
            library_text = argv[++i];
        } else if (input_path.empty() && !arg.starts_with("--")) {
            input_path = arg;
        } else {
            return usage();
        }
    }
    const auto library = util::Uuid::parse(library_text);
    if (data_dir.empty() || !library) {
        return usage();
    }

    std::ifstream file;
    if (!input_path.empty()) {
        file.open(input_path);
        if (!file) {
            std::cerr << "tw-apply-tracks: cannot open " << input_path << "\n";
            return 1;
        }
    }
    std::istream& input = input_path.empty() ? std::cin : file;

    try {
        std::vector<catalog::ExtractedTrack> tracks;
        std::string line;
        for (std::size_t number = 1; std::getline(input, line); ++number) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) {
                continue;
            }
            try {
                const json::value value = json::parse(line);
                if (!value.is_object()) {
                    throw Failure("a record must be a JSON object");
                }
                tracks.push_back(read_track(value.as_object()));
            } catch (const std::exception& error) {
                std::cerr << "tw-apply-tracks: line " << number << ": " << error.what() << "\n";
                return 1;
            }
        }

        const auto opened = tools::open_data_database(data_dir);
        storage::Database& db = *opened;
        const auto rules = catalog::PidRules::of(db);

        std::size_t added = 0;
        std::size_t updated = 0;
        for (std::size_t start = 0; start < tracks.size(); start += chunk_size) {
            auto guard = storage::write_lock(db);
            auto tx = storage::begin_immediate(db);
            const auto decisions = catalog::load_credit_decisions(*tx, *library);
            const std::int64_t now = tarnwick::util::now_millis();
            const std::size_t end = std::min(tracks.size(), start + chunk_size);
            for (std::size_t i = start; i < end; ++i) {
                catalog::ApplyItem item{std::move(tracks[i]), std::nullopt, false, std::nullopt};
                item.matched_track_id = stored_track(*tx, *library, item.track.relative_path);
                const auto outcome =
                    catalog::apply_catalog_track_in_transaction(*tx, {.library_id = *library,
                                                                      .rules = rules,
                                                                      .decisions = decisions,
                                                                      .now = now,
                                                                      .item = item});
                ++(outcome == catalog::ApplyOutcome::Added ? added : updated);
            }
            tx.commit();
        }
        for (int step = 0; step < 2; ++step) {
            auto guard = storage::write_lock(db);
            auto tx = storage::begin_immediate(db);
            if (step == 0) {
                catalog::consolidate_sort_names(*tx, *library);
            } else {
                catalog::rederive_library(*tx, *library);
            }
            tx.commit();
        }
        std::cout << "applied " << added + updated << " (added " << added << ", updated " << updated
                  << ")\n";
    } catch (const std::exception& error) {
        std::cerr << "tw-apply-tracks: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
