// tw-scan-files: runs the scanner's steps on files and folders and prints what they find as
// JSON on standard output. Test-only.
//
//   tw-scan-files extract [--artwork DIR] [--force] [--known SIZE,MS,SIGNATURE,PID] FILE...
//   tw-scan-files walk ROOT [--follow-links] [--link-root D]... [--other-root D]... [--scope a,b]
//   tw-scan-files clips ROOT --known FILE [--full] [walk options]
//
// extract: one JSON object per file. Without --known each file is extracted. With it the known
// track is (SIZE bytes, modified at MS, stored SIGNATURE, PID set unless empty or "-"; an empty
// SIGNATURE stands for none) and the unchanged test runs first, as a scan does.
//
// walk and clips log to standard error as JSON lines. --scope takes the folders the watcher saw
// change and runs them through the scope rules first. The known-tracks file of `clips` has one
// track per line, fields separated by tabs:
//   relative_path  track_id  [clip_path  format  origin  byte_size  modified_at]

#include "library/extract/extract.hpp"
#include "library/scan/clip_discovery.hpp"
#include "library/scan/discovery.hpp"
#include "library/scan/link_roots.hpp"
#include "library/scan/scan_scope.hpp"
#include "util/logging.hpp"
#include "json/writer.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarnwick;
using library::scan::DiscoveredFile;

namespace {

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "tw-scan-files: " << problem << "\n"
              << "usage: tw-scan-files extract [--artwork DIR] [--force] "
                 "[--known SIZE,MS,SIGNATURE,PID] FILE...\n"
              << "       tw-scan-files walk ROOT [--follow-links] [--link-root D]... "
                 "[--other-root D]... [--scope a,b]\n"
              << "       tw-scan-files clips ROOT --known FILE [--full] [walk options]\n";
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

library::extract::KnownTrack parse_known(const std::string& text) {
    const auto parts = split(text, ',');
    if (parts.size() != 4) {
        usage("--known takes SIZE,MS,SIGNATURE,PID");
    }
    library::extract::KnownTrack known;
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
    auto o = json::begin_object(out, 53);
    json::field_str(o, "relative_path", t.relative_path);
    json::field_i64(o, "file_size", t.file_size);
    json::field_i64(o, "file_modified_at", t.file_modified_at);
    json::field_str(o, "quick_hash", t.quick_hash);
    json::field_str(o, "full_hash", t.full_hash);
    json::field_str(o, "title", t.title);
    json::field_opt_str(o, "album_title", t.album_title);
    json::field_opt_i64(o, "year", t.year);
    json::field_opt_i64(o, "track_number", t.track_number);
    json::field_opt_i64(o, "disc_number", t.disc_number);
    json::field_i64(o, "duration_ms", t.duration_ms);
    json::field_opt_i64(o, "bitrate", t.bitrate);
    json::field_opt_i64(o, "sample_rate", t.sample_rate);
    json::field_opt_i64(o, "channels", t.channels);
    json::field_opt_i64(o, "bit_depth", t.bit_depth);
    json::field_opt_str(o, "codec", t.codec);
    json::field_opt_str(o, "musical_key", t.musical_key);
    json::field_opt_i64(o, "tag_rating", t.tag_rating);
    json::field_opt_str(o, "musicbrainz_recording_id", t.musicbrainz_recording_id);
    json::field_opt_str(o, "musicbrainz_release_id", t.musicbrainz_release_id);
    json::field_opt_str(o, "musicbrainz_artist_id", t.musicbrainz_artist_id);
    json::field_opt_f64(o, "replay_gain_track_gain", t.replay_gain_track_gain);
    json::field_opt_f64(o, "replay_gain_track_peak", t.replay_gain_track_peak);
    json::field_opt_f64(o, "replay_gain_album_gain", t.replay_gain_album_gain);
    json::field_opt_f64(o, "replay_gain_album_peak", t.replay_gain_album_peak);
    json::field_opt_i64(o, "bpm", t.bpm);
    json::field_opt_str(o, "sort_title", t.sort_title);
    json::field_opt_str(o, "sort_album", t.sort_album);
    json::field_opt_str(o, "comment", t.comment);
    json::field_opt_str(o, "isrc", t.isrc);
    json::field_opt_str(o, "moods", t.moods);
    json::field_opt_str(o, "explicit_status", t.explicit_status);
    json::field_str(o, "lyrics_hash", t.lyrics_hash);
    json::field_opt_str(o, "disc_subtitle", t.disc_subtitle);
    json::field_opt_str(o, "artist", t.artist);
    json::field_string_list(o, "artists", t.artists);
    json::field_opt_str(o, "album_artist", t.album_artist);
    json::field_string_list(o, "album_artists", t.album_artists);
    o.key("role_credits");
    auto roles = json::begin_array(out, t.role_credits.size());
    for (const auto& credit : t.role_credits) {
        roles.next();
        auto r = json::begin_object(out, 2);
        json::field_str(r, "role", storage::catalog::role_word(credit.role));
        json::field_string_list(r, "names", credit.names);
        json::end_object(r);
    }
    json::end_array(roles);
    o.key("performers");
    auto performers = json::begin_array(out, t.performers.size());
    for (const auto& performer : t.performers) {
        performers.next();
        auto p = json::begin_object(out, 2);
        json::field_str(p, "instrument", performer.instrument);
        json::field_str(p, "names", performer.names);
        json::end_object(p);
    }
    json::end_array(performers);
    json::field_opt_str(o, "artist_sort", t.artist_sort);
    json::field_opt_str(o, "album_artist_sort", t.album_artist_sort);
    json::field_bool(o, "is_compilation", t.is_compilation);
    json::field_opt_str(o, "genre", t.genre);
    json::field_opt_str(o, "original_release_date", t.original_release_date);
    json::field_opt_str(o, "release_date", t.release_date);
    json::field_opt_str(o, "release_types", t.release_types);
    json::field_opt_str(o, "record_labels", t.record_labels);
    o.key("lyrics");
    auto lyrics = json::begin_array(out, t.lyrics.size());
    for (const auto& entry : t.lyrics) {
        lyrics.next();
        auto l = json::begin_object(out, 4);
        json::field_str(l, "source", entry.source);
        json::field_str(l, "lang", entry.lang);
        json::field_bool(l, "synced", entry.synced);
        json::field_str(l, "content", entry.content);
        json::end_object(l);
    }
    json::end_array(lyrics);
    o.key("artwork");
    if (t.artwork) {
        auto a = json::begin_object(out, 4);
        json::field_str(a, "hash", t.artwork->hash);
        json::field_str(a, "format", t.artwork->format);
        json::field_str(a, "source", t.artwork->source);
        json::field_i64(a, "byte_size", t.artwork->byte_size);
        json::end_object(a);
    } else {
        json::write_null(out);
    }
    json::end_object(o);
}

std::string outcome_json(const std::string& path, const library::extract::FileOutcome& outcome) {
    std::string out = json::new_buffer();
    if (const auto* unchanged = std::get_if<library::extract::Unchanged>(&outcome)) {
        auto o = json::begin_object(out, 3);
        json::field_str(o, "path", path);
        json::field_str(o, "outcome", "unchanged");
        json::field_str(o, "track_id", unchanged->track_id);
        json::end_object(o);
        return out;
    }
    const auto& extracted = std::get<library::extract::Extracted>(outcome);
    auto o = json::begin_object(out, 4);
    json::field_str(o, "path", path);
    json::field_str(o, "outcome", "extracted");
    json::field_opt_str(o, "sidecar_signature", extracted.sidecar_signature);
    if (const auto* failure = std::get_if<std::string>(&extracted.result)) {
        json::field_str(o, "error", *failure);
    } else {
        o.key("track");
        write_track(out, std::get<catalog::ExtractedTrack>(extracted.result));
    }
    json::end_object(o);
    return out;
}

int run_extract(int argc, char** argv) {
    std::filesystem::path artwork_dir = std::filesystem::temp_directory_path() / "tw-scan-artwork";
    std::optional<library::extract::KnownTrack> known;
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
        std::cout << outcome_json(file,
                                  library::extract::examine_file(file, artwork_dir, known, force))
                  << "\n";
    }
    return 0;
}

struct Options {
    std::string command;
    std::string root;
    bool follow_links = false;
    std::vector<std::filesystem::path> link_roots;
    std::vector<std::filesystem::path> other_roots;
    std::optional<std::vector<std::string>> changed_folders;
    std::optional<std::string> known_file;
    bool full_scan = false;
};

Options parse(int argc, char** argv) {
    if (argc < 3) {
        usage("a command and a root folder are needed");
    }
    Options options;
    options.command = argv[1];
    options.root = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--follow-links") {
            options.follow_links = true;
        } else if (arg == "--link-root") {
            options.link_roots.emplace_back(value());
        } else if (arg == "--other-root") {
            options.other_roots.emplace_back(value());
        } else if (arg == "--scope") {
            options.changed_folders = split(value(), ',');
        } else if (arg == "--known") {
            options.known_file = value();
        } else if (arg == "--full") {
            options.full_scan = true;
        } else {
            usage("unknown option " + arg);
        }
    }
    if (options.command != "walk" && options.command != "clips") {
        usage("unknown command " + options.command);
    }
    if (options.command == "clips" && !options.known_file) {
        usage("clips needs --known FILE");
    }
    return options;
}

void write_stderr(std::string_view line, void*) {
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void write_files(json::Object& object, std::string_view name,
                 const std::vector<DiscoveredFile>& files) {
    json::field_record_list(object, name, files, [](std::string& out, const DiscoveredFile& f) {
        auto item = json::begin_object(out, 2);
        json::field_str(item, "relative_path", f.relative_path);
        json::field_str(item, "absolute_path", f.absolute_path);
        json::end_object(item);
    });
}

library::scan::KnownClipTracks read_known_tracks(const std::string& file_name) {
    std::ifstream in(file_name);
    if (!in) {
        throw std::runtime_error("cannot open " + file_name);
    }
    library::scan::KnownClipTracks known;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        const auto fields = split(line, '\t');
        if (fields.size() != 2 && fields.size() != 7) {
            throw std::runtime_error("a known track needs 2 or 7 tab-separated fields: " + line);
        }
        const auto id = util::Uuid::parse(fields[1]);
        if (!id) {
            throw std::runtime_error("not a track id: " + fields[1]);
        }
        library::scan::KnownClipTrack track{*id, std::nullopt};
        if (fields.size() == 7) {
            track.link =
                library::scan::ClipLink{fields[2], fields[3], library::scan::origin_text(fields[4]),
                                        std::stoll(fields[5]), std::stoll(fields[6])};
        }
        known.insert_or_assign(fields[0], std::move(track));
    }
    return known;
}

std::string walk_json(const library::scan::WalkOutcome& outcome,
                      const std::optional<std::vector<std::string>>& scope) {
    std::string out = json::new_buffer();
    auto root = json::begin_object(out, 7);
    if (scope) {
        json::field_string_list(root, "scope", *scope);
    } else {
        json::field_null(root, "scope");
    }
    write_files(root, "audio_files", outcome.audio_files);
    write_files(root, "videos", outcome.video_files);
    json::field_record_list(root, "failures", outcome.failures,
                            [](std::string& buffer, const library::scan::UnusableFolder& failure) {
                                auto item = json::begin_object(buffer, 2);
                                json::field_str(item, "path", failure.path);
                                json::field_str(item, "reason", failure.reason);
                                json::end_object(item);
                            });
    json::field_i64(root, "excluded", static_cast<std::int64_t>(outcome.excluded));
    json::field_i64(root, "skipped_links", static_cast<std::int64_t>(outcome.skipped_links));
    json::field_bool(root, "nothing_missing", outcome.nothing_missing);
    json::end_object(root);
    return out;
}

std::string changes_json(const std::vector<library::scan::ClipChange>& changes) {
    std::string out = json::new_buffer();
    json::write_record_list(
        out, changes, [](std::string& buffer, const library::scan::ClipChange& c) {
            auto item = json::begin_object(buffer, 2);
            json::field_uuid(item, "track_id", c.track_id);
            if (!c.link) {
                json::field_null(item, "link");
            } else {
                auto link = json::field_object(item, "link", 5);
                json::field_str(link, "relative_path", c.link->relative_path);
                json::field_str(link, "format", c.link->format);
                json::field_str(link, "origin", library::scan::origin_word(c.link->origin));
                json::field_i64(link, "byte_size", c.link->byte_size);
                json::field_i64(link, "modified_at", c.link->modified_at);
                json::end_object(link);
            }
            json::end_object(item);
        });
    return out;
}

int run(const Options& options) {
    const auto root = library::scan::canonical_path(options.root);
    if (!root) {
        std::cerr << "tw-scan-files: the root folder cannot be resolved: " << options.root << "\n";
        return 1;
    }
    library::scan::WalkInput input;
    input.root = *root;
    input.follow_links = options.follow_links;
    if (options.follow_links && !options.link_roots.empty()) {
        input.link_roots = library::scan::resolve_link_roots(options.link_roots);
        for (const auto& other : options.other_roots) {
            if (auto canonical = library::scan::canonical_path(other.native())) {
                input.other_roots.emplace_back(*canonical);
            }
        }
    }
    std::optional<std::vector<std::string>> scope;
    if (options.changed_folders) {
        scope = library::scan::scan_scope(*options.changed_folders);
    }
    const auto outcome = library::scan::walk_library(input, scope);
    if (options.command == "walk") {
        std::cout << walk_json(outcome, scope) << "\n";
        return 0;
    }
    library::scan::ClipDiscoveryInput clip_input;
    clip_input.audio_files = outcome.audio_files;
    clip_input.video_files = outcome.video_files;
    for (const auto& failure : outcome.failures) {
        clip_input.unreadable_folders.push_back(failure.path);
    }
    clip_input.scope = scope;
    clip_input.nothing_missing = outcome.nothing_missing;
    clip_input.full_scan = options.full_scan;
    const auto known = read_known_tracks(*options.known_file);
    std::cout << changes_json(library::scan::discover_clips(std::move(clip_input), known)) << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "extract") {
        return run_extract(argc, argv);
    }
    const Options options = parse(argc, argv);
    auto settings = util::log_settings_from([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    settings.json = true;
    settings.colour = false;
    util::install_logging(settings, write_stderr);
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::cerr << "tw-scan-files: " << error.what() << "\n";
        return 1;
    }
}
