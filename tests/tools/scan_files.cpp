// tw-scan-files: runs the scanner's per-file steps on the files given and prints one JSON
// object per file on standard output. Test-only.
//
//   tw-scan-files extract [--artwork DIR] [--force] [--known SIZE,MS,SIGNATURE,PID] FILE...
//
// Without --known each file is extracted. With it the known track is (SIZE bytes, modified at
// MS, stored SIGNATURE, PID set unless empty or "-"; an empty SIGNATURE stands for none) and the
// unchanged test runs first, as a scan does.

#include "library/extract.hpp"
#include "json/writer.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "tw-scan-files: " << problem << "\n"
              << "usage: tw-scan-files extract [--artwork DIR] [--force] "
                 "[--known SIZE,MS,SIGNATURE,PID] FILE...\n";
    std::exit(2);
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

scanner::KnownTrack parse_known(const std::string& text) {
    const auto parts = split(text, ',');
    if (parts.size() != 4) {
        usage("--known takes SIZE,MS,SIGNATURE,PID");
    }
    scanner::KnownTrack known;
    known.id = "00000000-0000-4000-8000-000000000001";
    try {
        known.file_size = std::stoll(parts[0]);
        known.file_modified_at = std::stoll(parts[1]);
    } catch (const std::exception&) {
        usage("--known needs whole numbers for SIZE and MS");
    }
    if (!parts[2].empty()) {
        known.sidecar_signature = parts[2];
    }
    known.is_available = true;
    known.has_pid = !parts[3].empty() && parts[3] != "-";
    return known;
}

void write_track(std::string& out, const catalog::ExtractedTrack& t) {
    auto o = json_out::begin_object(out, 53);
    json_out::field_str(o, "relative_path", t.relative_path);
    json_out::field_i64(o, "file_size", t.file_size);
    json_out::field_i64(o, "file_modified_at", t.file_modified_at);
    json_out::field_str(o, "quick_hash", t.quick_hash);
    json_out::field_str(o, "full_hash", t.full_hash);
    json_out::field_str(o, "title", t.title);
    json_out::field_opt_str(o, "album_title", t.album_title);
    json_out::field_opt_i64(o, "year", t.year);
    json_out::field_opt_i64(o, "track_number", t.track_number);
    json_out::field_opt_i64(o, "disc_number", t.disc_number);
    json_out::field_i64(o, "duration_ms", t.duration_ms);
    json_out::field_opt_i64(o, "bitrate", t.bitrate);
    json_out::field_opt_i64(o, "sample_rate", t.sample_rate);
    json_out::field_opt_i64(o, "channels", t.channels);
    json_out::field_opt_i64(o, "bit_depth", t.bit_depth);
    json_out::field_opt_str(o, "codec", t.codec);
    json_out::field_opt_str(o, "musical_key", t.musical_key);
    json_out::field_opt_i64(o, "tag_rating", t.tag_rating);
    json_out::field_opt_str(o, "musicbrainz_recording_id", t.musicbrainz_recording_id);
    json_out::field_opt_str(o, "musicbrainz_release_id", t.musicbrainz_release_id);
    json_out::field_opt_str(o, "musicbrainz_artist_id", t.musicbrainz_artist_id);
    json_out::field_opt_f64(o, "replay_gain_track_gain", t.replay_gain_track_gain);
    json_out::field_opt_f64(o, "replay_gain_track_peak", t.replay_gain_track_peak);
    json_out::field_opt_f64(o, "replay_gain_album_gain", t.replay_gain_album_gain);
    json_out::field_opt_f64(o, "replay_gain_album_peak", t.replay_gain_album_peak);
    json_out::field_opt_i64(o, "bpm", t.bpm);
    json_out::field_opt_str(o, "sort_title", t.sort_title);
    json_out::field_opt_str(o, "sort_album", t.sort_album);
    json_out::field_opt_str(o, "comment", t.comment);
    json_out::field_opt_str(o, "isrc", t.isrc);
    json_out::field_opt_str(o, "moods", t.moods);
    json_out::field_opt_str(o, "explicit_status", t.explicit_status);
    json_out::field_str(o, "lyrics_hash", t.lyrics_hash);
    json_out::field_opt_str(o, "disc_subtitle", t.disc_subtitle);
    json_out::field_opt_str(o, "artist", t.artist);
    json_out::field_string_list(o, "artists", t.artists);
    json_out::field_opt_str(o, "album_artist", t.album_artist);
    json_out::field_string_list(o, "album_artists", t.album_artists);
    o.key("role_credits");
    auto roles = json_out::begin_array(out, t.role_credits.size());
    for (const auto& credit : t.role_credits) {
        roles.next();
        auto r = json_out::begin_object(out, 2);
        json_out::field_str(r, "role", catalog::role_word(credit.role));
        json_out::field_string_list(r, "names", credit.names);
        json_out::end_object(r);
    }
    json_out::end_array(roles);
    o.key("performers");
    auto performers = json_out::begin_array(out, t.performers.size());
    for (const auto& performer : t.performers) {
        performers.next();
        auto p = json_out::begin_object(out, 2);
        json_out::field_str(p, "instrument", performer.instrument);
        json_out::field_str(p, "names", performer.names);
        json_out::end_object(p);
    }
    json_out::end_array(performers);
    json_out::field_opt_str(o, "artist_sort", t.artist_sort);
    json_out::field_opt_str(o, "album_artist_sort", t.album_artist_sort);
    json_out::field_bool(o, "is_compilation", t.is_compilation);
    json_out::field_opt_str(o, "genre", t.genre);
    json_out::field_opt_str(o, "original_release_date", t.original_release_date);
    json_out::field_opt_str(o, "release_date", t.release_date);
    json_out::field_opt_str(o, "release_types", t.release_types);
    json_out::field_opt_str(o, "record_labels", t.record_labels);
    o.key("lyrics");
    auto lyrics = json_out::begin_array(out, t.lyrics.size());
    for (const auto& entry : t.lyrics) {
        lyrics.next();
        auto l = json_out::begin_object(out, 4);
        json_out::field_str(l, "source", entry.source);
        json_out::field_str(l, "lang", entry.lang);
        json_out::field_bool(l, "synced", entry.synced);
        json_out::field_str(l, "content", entry.content);
        json_out::end_object(l);
    }
    json_out::end_array(lyrics);
    o.key("artwork");
    if (t.artwork) {
        auto a = json_out::begin_object(out, 4);
        json_out::field_str(a, "hash", t.artwork->hash);
        json_out::field_str(a, "format", t.artwork->format);
        json_out::field_str(a, "source", t.artwork->source);
        json_out::field_i64(a, "byte_size", t.artwork->byte_size);
        json_out::end_object(a);
    } else {
        json_out::write_null(out);
    }
    json_out::end_object(o);
}

std::string outcome_json(const std::string& path, const scanner::FileOutcome& outcome) {
    std::string out = json_out::new_buffer();
    if (const auto* unchanged = std::get_if<scanner::Unchanged>(&outcome)) {
        auto o = json_out::begin_object(out, 3);
        json_out::field_str(o, "path", path);
        json_out::field_str(o, "outcome", "unchanged");
        json_out::field_str(o, "track_id", unchanged->track_id);
        json_out::end_object(o);
        return out;
    }
    const auto& extracted = std::get<scanner::Extracted>(outcome);
    auto o = json_out::begin_object(out, 4);
    json_out::field_str(o, "path", path);
    json_out::field_str(o, "outcome", "extracted");
    json_out::field_opt_str(o, "sidecar_signature", extracted.sidecar_signature);
    if (const auto* failure = std::get_if<std::string>(&extracted.result)) {
        json_out::field_str(o, "error", *failure);
    } else {
        o.key("track");
        write_track(out, std::get<catalog::ExtractedTrack>(extracted.result));
    }
    json_out::end_object(o);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "extract") {
        usage("the only command is extract");
    }
    std::filesystem::path artwork_dir = std::filesystem::temp_directory_path() / "tw-scan-artwork";
    std::optional<scanner::KnownTrack> known;
    bool force = false;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--artwork" && i + 1 < argc) {
            artwork_dir = argv[++i];
        } else if (arg == "--known" && i + 1 < argc) {
            known = parse_known(argv[++i]);
        } else if (arg == "--force") {
            force = true;
        } else if (arg.starts_with("--")) {
            usage("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        usage("no file given");
    }
    std::error_code ec;
    std::filesystem::create_directories(artwork_dir, ec);
    for (const auto& file : files) {
        std::cout << outcome_json(file, scanner::examine_file(file, artwork_dir, known, force))
                  << "\n";
    }
    return 0;
}
