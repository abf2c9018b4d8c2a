// tw-catalog-reads: runs one catalogue read for one account against a data folder and prints
// the records as JSON on standard output (test and manual-check driver, never installed).
//
//   tw-catalog-reads DATA_DIR ACCOUNT_ID READ [ARGS] [--library ID]... [--genre G]
//                    [--from YEAR] [--to YEAR] [--offset N] [--limit N]
//
// READ is one of: albums TYPE | album ID | songs ID... | songs-exact ID... | random COUNT |
// by-genre GENRE | genres | artist ID | artist-page ID | top-songs LIMIT ID... | lyrics ID |
// libraries | visible-libraries | all-libraries | member-library ID | settings ID |
// media-source ID | artwork KEY.
// A service error prints its kind on standard error ("error: NotFound") and exits with 1.

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "api/catalog/catalog_json.hpp"
#include "catalog/access.hpp"
#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/libraries.hpp"
#include "catalog/media_sources.hpp"
#include "catalog/songs.hpp"
#include "storage/database.hpp"
#include "util/service_error.hpp"
#include "json/writer.hpp"

using namespace tarnwick;
namespace jo = tarnwick::json;

namespace {

struct Args {
    std::vector<std::string> positional;
    std::vector<util::Uuid> libraries;
    std::optional<std::string> genre;
    std::optional<std::int64_t> from_year;
    std::optional<std::int64_t> to_year;
    std::int64_t offset = 0;
    std::int64_t limit = 50;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "tw-catalog-reads: " << why << "\n";
    std::exit(2);
}

util::Uuid uuid_arg(const std::string& text) {
    auto id = util::Uuid::parse(text);
    if (!id) {
        usage("not a UUID: " + text);
    }
    return *id;
}

std::int64_t int_arg(const std::string& text) {
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        if (used == text.size()) {
            return value;
        }
    } catch (const std::exception&) {
    }
    usage("not an integer: " + text);
}

std::vector<util::Uuid> uuid_args(const std::vector<std::string>& texts, std::size_t from) {
    std::vector<util::Uuid> out;
    for (std::size_t i = from; i < texts.size(); ++i) {
        out.push_back(uuid_arg(texts[i]));
    }
    return out;
}

// The API's own writers, so what the driver prints is what the routes will answer.
void write_song(std::string& out, const storage::rows::SongItem& s) {
    api::catalog::to_json(out, s);
}

void write_album(std::string& out, const storage::rows::AlbumItem& a) {
    api::catalog::to_json(out, a);
}

template <class Items, class Write>
std::string list(const Items& items, Write write) {
    std::string out = jo::new_buffer();
    jo::write_record_list(out, items, write);
    return out;
}

std::string run(const storage::Database& db, const util::Uuid& account, const Args& args) {
    const auto& p = args.positional;
    const std::string& read = p.at(0);
    auto need = [&](std::size_t n) {
        if (p.size() < n + 1) {
            usage(read + " needs " + std::to_string(n) + " argument(s)");
        }
    };
    if (read == "albums") {
        need(1);
        catalog::AlbumListQuery q{catalog::AlbumListType::from_str(p[1]),
                                  args.from_year,
                                  args.to_year,
                                  args.libraries,
                                  args.genre,
                                  args.offset,
                                  args.limit};
        return list(catalog::list_albums(db, account, q), write_album);
    }
    if (read == "album") {
        need(1);
        const auto detail = catalog::album_with_tracks(db, account, uuid_arg(p[1]));
        std::string out = jo::new_buffer();
        api::catalog::album_detail_to_json(out, detail.album, detail.songs);
        return out;
    }
    if (read == "songs" || read == "songs-exact") {
        const auto ids = uuid_args(p, 1);
        auto conn = db.acquire();
        return list(read == "songs" ? catalog::load_songs(*conn, ids, account)
                                    : catalog::load_songs_exact(*conn, ids, account),
                    write_song);
    }
    if (read == "random") {
        need(1);
        return list(catalog::random_songs(db, args.libraries, account, args.genre, int_arg(p[1]),
                                          args.from_year, args.to_year),
                    write_song);
    }
    if (read == "by-genre") {
        need(1);
        return list(
            catalog::songs_by_genre(db, args.libraries, account, p[1], args.offset, args.limit),
            write_song);
    }
    if (read == "genres") {
        return list(catalog::list_genres(db, args.libraries, account),
                    [](std::string& out, const storage::rows::GenreItem& g) {
                        auto o = jo::begin_object(out, 3);
                        jo::field_str(o, "name", g.name);
                        jo::field_i64(o, "song_count", g.song_count);
                        jo::field_i64(o, "album_count", g.album_count);
                        jo::end_object(o);
                    });
    }
    if (read == "artist" || read == "artist-page") {
        need(1);
        std::string out = jo::new_buffer();
        if (read == "artist") {
            api::catalog::to_json(out, catalog::artist_by_id(db, account, uuid_arg(p[1])));
            return out;
        }
        api::catalog::to_json(out, catalog::artist_detail(db, account, uuid_arg(p[1])));
        return out;
    }
    if (read == "top-songs") {
        need(2);
        return list(catalog::top_songs(db, account, uuid_args(p, 2), int_arg(p[1])), write_song);
    }
    if (read == "lyrics") {
        need(1);
        const auto lyrics = catalog::song_lyrics(db, account, uuid_arg(p[1]));
        std::string out = jo::new_buffer();
        auto o = jo::begin_object(out, 2);
        jo::field_uuid(o, "trackId", lyrics.trackId);
        jo::field_record_list(o, "structuredLyrics", lyrics.structuredLyrics,
                              [](std::string& buf, const storage::rows::StructuredLyrics& s) {
                                  auto so = jo::begin_object(buf, 5);
                                  jo::field_opt_str(so, "displayArtist", s.displayArtist);
                                  jo::field_str(so, "displayTitle", s.displayTitle);
                                  jo::field_str(so, "lang", s.lang);
                                  jo::field_bool(so, "synced", s.synced);
                                  jo::field_record_list(
                                      so, "line", s.line,
                                      [](std::string& b, const storage::lyrics::LyricsLine& l) {
                                          auto lo = jo::begin_object(b, 2);
                                          jo::field_opt_i64(lo, "start", l.start);
                                          jo::field_str(lo, "value", l.value);
                                          jo::end_object(lo);
                                      });
                                  jo::end_object(so);
                              });
        jo::end_object(o);
        return out;
    }
    if (read == "libraries") {
        return list(catalog::libraries_for_member(db, account),
                    [](std::string& out, const storage::rows::LibraryAccess& l) {
                        auto o = jo::begin_object(out, 10);
                        jo::field_uuid(o, "id", l.id);
                        jo::field_str(o, "name", l.name);
                        jo::field_str(o, "visibility",
                                      storage::rows::library_visibility_text(l.visibility));
                        jo::field_str(o, "role", storage::rows::library_role_text(l.role));
                        jo::field_opt_i64(o, "last_scan_started_at", l.last_scan_started_at);
                        jo::field_opt_i64(o, "last_scan_completed_at", l.last_scan_completed_at);
                        jo::field_bool(o, "accepts_uploads", l.accepts_uploads);
                        jo::field_bool(o, "accepts_canvas", l.accepts_canvas);
                        jo::field_bool(o, "follow_links", l.follow_links);
                        jo::field_i64(o, "events_cursor", l.events_cursor);
                        jo::end_object(o);
                    });
    }
    auto write_root = [](std::string& out, const storage::rows::LibraryRoot& r) {
        auto o = jo::begin_object(out, 3);
        jo::field_uuid(o, "id", r.id);
        jo::field_str(o, "name", r.name);
        jo::field_str(o, "root_path", r.root_path.string());
        jo::end_object(o);
    };
    if (read == "visible-libraries") {
        return list(catalog::visible_libraries(db, account, args.libraries),
                    [](std::string& out, const storage::rows::IdName& l) {
                        auto o = jo::begin_object(out, 2);
                        jo::field_uuid(o, "id", l.id);
                        jo::field_str(o, "name", l.name);
                        jo::end_object(o);
                    });
    }
    if (read == "all-libraries") {
        return list(catalog::all_libraries(db), write_root);
    }
    std::string out = jo::new_buffer();
    if (read == "member-library") {
        need(1);
        const auto root = catalog::member_library(db, account, uuid_arg(p[1]));
        root ? write_root(out, *root) : jo::write_null(out);
        return out;
    }
    if (read == "settings") {
        need(1);
        const auto s = catalog::library_settings(db, uuid_arg(p[1]));
        if (!s) {
            jo::write_null(out);
            return out;
        }
        auto o = jo::begin_object(out, 6);
        jo::field_uuid(o, "id", s->library.id);
        jo::field_str(o, "name", s->library.name);
        jo::field_str(o, "path", s->library.root_path.string());
        jo::field_bool(o, "follow_links", s->follow_links);
        jo::field_bool(o, "watch", s->watch);
        jo::field_bool(o, "accepts_uploads", s->accepts_uploads);
        jo::end_object(o);
        return out;
    }
    if (read == "media-source") {
        need(1);
        const auto m = catalog::media_source(db, account, uuid_arg(p[1]));
        if (!m) {
            jo::write_null(out);
            return out;
        }
        auto o = jo::begin_object(out, 6);
        jo::field_uuid(o, "id", m->id);
        jo::field_uuid(o, "library_id", m->library_id);
        jo::field_str(o, "root_path", m->root_path.string());
        jo::field_str(o, "relative_path", m->relative_path);
        jo::field_bool(o, "is_available", m->is_available);
        std::vector<std::string> others;
        for (const auto& root : m->other_roots) {
            others.push_back(root.string());
        }
        jo::field_string_list(o, "other_roots", others);
        jo::end_object(o);
        return out;
    }
    if (read == "artwork") {
        need(1);
        const auto found = catalog::resolve_artwork(db, account, p[1]);
        if (!found) {
            jo::write_null(out);
            return out;
        }
        auto o = jo::begin_object(out, 2);
        jo::field_str(o, "hash", found->hash);
        jo::field_str(o, "format", found->format);
        jo::end_object(o);
        return out;
    }
    usage("unknown read: " + read);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        usage("usage: tw-catalog-reads DATA_DIR ACCOUNT_ID READ [ARGS] [OPTIONS]");
    }
    Args args;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--library") {
            args.libraries.push_back(uuid_arg(value()));
        } else if (arg == "--genre") {
            args.genre = value();
        } else if (arg == "--from") {
            args.from_year = int_arg(value());
        } else if (arg == "--to") {
            args.to_year = int_arg(value());
        } else if (arg == "--offset") {
            args.offset = int_arg(value());
        } else if (arg == "--limit") {
            args.limit = int_arg(value());
        } else {
            args.positional.push_back(arg);
        }
    }
    const std::filesystem::path file = std::filesystem::path(argv[1]) / "tarnwick.db";
    if (!std::filesystem::exists(file)) {
        usage("no database at " + file.string());
    }
    try {
        storage::PoolOptions options;
        options.path = file;
        options.create_if_missing = false;
        const storage::Database db(std::make_shared<storage::Pool>(options));
        std::cout << run(db, uuid_arg(argv[2]), args) << "\n";
    } catch (const util::ServiceError& e) {
        std::cerr << "error: " << e.debug() << "\n";
        return 1;
    } catch (const storage::Error& e) {
        std::cerr << "error: database: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
