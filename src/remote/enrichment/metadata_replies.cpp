#include "remote/enrichment/metadata_replies.hpp"

#include <functional>

#include "remote/http/reply_reading.hpp"
#include "json/reader.hpp"

namespace tarnwick::remote::enrichment {

namespace {

using remote::http::at_null;
using remote::http::expect;
using remote::http::read_integer;
using remote::http::read_text;
using remote::http::Unfit;

std::optional<std::string> read_opt_text(json::Reader& reader) {
    if (at_null(reader)) {
        return std::nullopt;
    }
    return read_text(reader);
}

std::optional<std::int64_t> read_opt_integer(json::Reader& reader) {
    if (at_null(reader)) {
        return std::nullopt;
    }
    return read_integer(reader);
}

// One record of a table with `fields.size()` fields: an object whose listed keys are read by
// `field(index, depth)` (each at most once; other keys skipped), or an array of the values in
// table order of which only the last `defaults` fields may be left off. Returns which fields
// were given.
std::vector<bool> read_record(json::Reader& reader, int depth,
                              const std::vector<std::string_view>& fields, std::size_t defaults,
                              const std::function<void(std::size_t, int)>& field) {
    std::vector<bool> seen(fields.size(), false);
    const auto next = reader.peek_significant();
    if (next == '[') {
        std::size_t index = 0;
        if (reader.open(depth, ']')) {
            do {
                expect(index < fields.size());
                field(index, depth);
                seen[index++] = true;
            } while (reader.next_in(']'));
        }
        expect(index + defaults >= fields.size());
        return seen;
    }
    expect(next == '{');
    if (!reader.open(depth, '}')) {
        return seen;
    }
    do {
        expect(reader.peek_significant() == '"');
        const std::string name = reader.read_string();
        reader.read_colon();
        std::size_t index = 0;
        while (index < fields.size() && fields[index] != name) {
            ++index;
        }
        if (index == fields.size()) {
            reader.skip_value(depth);
            continue;
        }
        expect(!seen[index]);
        seen[index] = true;
        field(index, depth);
    } while (reader.next_in('}'));
    return seen;
}

// A JSON array of values read by `element(depth)`.
void read_list(json::Reader& reader, int depth, const std::function<void(int)>& element) {
    expect(reader.peek_significant() == '[');
    if (reader.open(depth, ']')) {
        do {
            element(depth);
        } while (reader.next_in(']'));
    }
}

template <class Read>
auto whole(std::string_view body, Read&& read)
    -> std::optional<decltype(read(std::declval<json::Reader&>()))> {
    try {
        json::Reader reader(body);
        auto value = read(reader);
        expect(!reader.peek_significant());
        return value;
    } catch (const Unfit&) {
        return std::nullopt;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<ArtistInfoReply> read_lastfm_artist_info(std::string_view body) {
    return whole(body, [](json::Reader& reader) {
        ArtistInfoReply reply;
        read_record(reader, 0, {"artist", "error", "message"}, 2, [&](std::size_t i, int depth) {
            if (i == 0) {
                if (at_null(reader)) {
                    return;
                }
                reply.artist = true;
                const auto seen =
                    read_record(reader, depth, {"name", "bio"}, 0, [&](std::size_t j, int inner) {
                        if (j == 0) {
                            read_text(reader);
                        } else if (!at_null(reader)) {
                            read_record(reader, inner, {"summary", "content"}, 2,
                                        [&](std::size_t k, int) {
                                            (k == 0 ? reply.summary : reply.content) =
                                                read_opt_text(reader);
                                        });
                        }
                    });
                expect(seen[0]); // the name is required, though unused
            } else if (i == 1) {
                reply.error = read_opt_integer(reader);
            } else {
                read_opt_text(reader);
            }
        });
        return reply;
    });
}

std::optional<SimilarReply> read_lastfm_similar(std::string_view body) {
    return whole(body, [](json::Reader& reader) {
        SimilarReply reply;
        read_record(reader, 0, {"similarartists", "error"}, 1, [&](std::size_t i, int depth) {
            if (i == 1) {
                reply.error = read_opt_integer(reader);
                return;
            }
            if (at_null(reader)) {
                return;
            }
            std::vector<SimilarEntry> list;
            const auto seen = read_record(reader, depth, {"artist"}, 0, [&](std::size_t, int d) {
                read_list(reader, d, [&](int inner) {
                    SimilarEntry entry;
                    const auto fields = read_record(
                        reader, inner, {"name", "match", "image"}, 2, [&](std::size_t k, int e) {
                            if (k == 0) {
                                entry.name = read_text(reader);
                            } else if (k == 1) {
                                entry.match = read_opt_text(reader);
                            } else {
                                read_list(reader, e, [&](int f) {
                                    read_record(reader, f, {"#text", "size"}, 2,
                                                [&](std::size_t, int) { read_text(reader); });
                                });
                            }
                        });
                    expect(fields[0]);
                    list.push_back(std::move(entry));
                });
            });
            expect(seen[0]);
            reply.artists = std::move(list);
        });
        return reply;
    });
}

std::optional<SearchReply> read_theaudiodb_search(std::string_view body) {
    using Field = std::optional<std::string> core::theaudiodb::TheAudioDbArtist::*;
    static const std::vector<std::string_view> names{
        "strArtist",        "strBiography",     "strBiographyFR",  "strBiographyDE",
        "strBiographyES",   "strBiographyIT",   "strBiographyPT",  "strBiographyNL",
        "strBiographyRU",   "strBiographyJP",   "strBiographyCN",  "strArtistFanart",
        "strArtistFanart2", "strArtistFanart3", "strArtistFanart4"};
    static constexpr Field members[] = {&core::theaudiodb::TheAudioDbArtist::strArtist,
                                        &core::theaudiodb::TheAudioDbArtist::strBiography,
                                        &core::theaudiodb::TheAudioDbArtist::strBiographyFR,
                                        &core::theaudiodb::TheAudioDbArtist::strBiographyDE,
                                        &core::theaudiodb::TheAudioDbArtist::strBiographyES,
                                        &core::theaudiodb::TheAudioDbArtist::strBiographyIT,
                                        &core::theaudiodb::TheAudioDbArtist::strBiographyPT,
                                        &core::theaudiodb::TheAudioDbArtist::strBiographyNL,
                                        &core::theaudiodb::TheAudioDbArtist::strBiographyRU,
                                        &core::theaudiodb::TheAudioDbArtist::strBiographyJP,
                                        &core::theaudiodb::TheAudioDbArtist::strBiographyCN,
                                        &core::theaudiodb::TheAudioDbArtist::strArtistFanart,
                                        &core::theaudiodb::TheAudioDbArtist::strArtistFanart2,
                                        &core::theaudiodb::TheAudioDbArtist::strArtistFanart3,
                                        &core::theaudiodb::TheAudioDbArtist::strArtistFanart4};
    return whole(body, [](json::Reader& reader) {
        SearchReply reply;
        read_record(reader, 0, {"artists"}, 0, [&](std::size_t, int depth) {
            if (at_null(reader)) {
                return;
            }
            std::vector<core::theaudiodb::TheAudioDbArtist> list;
            read_list(reader, depth, [&](int inner) {
                core::theaudiodb::TheAudioDbArtist artist;
                read_record(reader, inner, names, 0, [&](std::size_t k, int) {
                    artist.*members[k] = read_opt_text(reader);
                });
                list.push_back(std::move(artist));
            });
            reply.artists = std::move(list);
        });
        return reply;
    });
}

} // namespace tarnwick::remote::enrichment
