// One file through the scan step: the unchanged test, the extraction's failures, DSD files, and
// real audio files made and tagged by ffmpeg, mid3v2, metaflac and mutagen.
#include "catalog/credit_tags.hpp"
#include "core/hashing.hpp"
#include "core/support.hpp"
#include "core/tag_reader.hpp"
#include "library/extract/chapter_guard.hpp"
#include "library/extract/extract.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using catalog::ExtractedTrack;

std::string le(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    return out;
}

std::string be(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    return out;
}

std::string dsf(std::uint32_t rate, std::uint32_t channels, std::uint64_t samples) {
    return "DSD " + le(28, 8) + le(92, 8) + le(0, 8) + "fmt " + le(52, 8) + le(1, 4) + le(0, 4) +
           le(2, 4) + le(channels, 4) + le(rate, 4) + le(1, 4) + le(samples, 8) + le(4096, 4) +
           le(0, 4) + "data" + le(12, 8);
}

std::string dff(std::uint32_t rate, std::uint16_t channels, std::uint64_t data_size) {
    const std::string fs_chunk = "FS  " + be(4, 8) + be(rate, 4);
    std::string chnl_data = be(channels, 2);
    for (int i = 0; i < channels; ++i) {
        chnl_data += "SLFT";
    }
    const std::string chnl = "CHNL" + be(chnl_data.size(), 8) + chnl_data;
    const std::string prop =
        "PROP" + be(4 + fs_chunk.size() + chnl.size(), 8) + "SND " + fs_chunk + chnl;
    return "FRM8" + be(0, 8) + "DSD " + "FVER" + be(3, 8) + "abc" + std::string(1, '\0') + prop +
           "DSD " + be(data_size, 8);
}

std::int64_t millis_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// Everything the tag reader gives, as text: a difference between two readings shows as one.
std::string described(const std::optional<core::tags::FileTags>& file) {
    if (!file) {
        return "none";
    }
    std::string out =
        std::to_string(static_cast<int>(file->type.kind)) + " " + file->type.custom_name + "\n";
    if (file->tag) {
        out += "tag " + std::to_string(static_cast<int>(file->tag->kind)) + "\n";
        for (const auto& item : file->tag->items) {
            out += item.key + "=";
            if (const auto* text = std::get_if<std::string>(&item.value)) {
                out += *text;
            } else if (const auto* locator = std::get_if<core::extract::Locator>(&item.value)) {
                out += "url " + locator->url;
            } else {
                const auto& bytes = std::get<core::extract::Bytes>(item.value);
                out += "bytes " + core::extract::hash_bytes(std::string_view(
                                      reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            }
            out += "\n";
        }
    }
    for (const auto& picture : file->pictures) {
        out += "picture " + std::to_string(picture.picture_type) + " " +
               (picture.mime ? std::to_string(static_cast<int>(picture.mime->kind)) + " " +
                                   picture.mime->text
                             : std::string("-")) +
               " " + std::to_string(picture.data.size()) + " " +
               core::extract::hash_bytes(std::string_view(
                   reinterpret_cast<const char*>(picture.data.data()), picture.data.size())) +
               "\n";
    }
    const auto& p = file->properties;
    out += "properties " + std::to_string(p.duration_ms) + " " + std::to_string(p.bitrate) + " " +
           std::to_string(p.sample_rate) + " " + std::to_string(p.channels) + " " +
           std::to_string(p.bit_depth);
    return out;
}

class ExtractFiles : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path art = dir / "artwork";
    void SetUp() override { fs::create_directories(art); }

    fs::path write(const std::string& name, const std::string& bytes) {
        test::write_file(dir / name, bytes);
        return dir / name;
    }
    library::extract::Extraction extract(const fs::path& path) {
        return library::extract::extract_track(path, art);
    }
    ExtractedTrack track(const fs::path& path) {
        auto result = extract(path);
        if (auto* failure = std::get_if<std::string>(&result)) {
            ADD_FAILURE() << path << ": " << *failure;
            return {};
        }
        return std::get<ExtractedTrack>(result);
    }
    std::string failure(const fs::path& path) {
        auto result = extract(path);
        return std::holds_alternative<std::string>(result) ? std::get<std::string>(result)
                                                           : "(extracted)";
    }
    fs::path tone(const std::string& name, const std::string& codec = "") {
        const fs::path path = dir / name;
        // Stereo: an MP4 sample entry declares two channels even for mono AAC.
        EXPECT_TRUE(
            test::run_kept("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100 "
                           "-t 1.5 -ac 2 " +
                               codec + " {out}",
                           path));
        return path;
    }
};

TEST_F(ExtractFiles, UnchangedOnlyWhenEverythingMatches) {
    const auto audio = write("song.flac", "not really flac");
    write("song.lrc", "[00:01.00]hi");
    const auto signature = library::extract::sidecar_signature(audio);
    ASSERT_TRUE(signature);
    struct stat info {};
    ASSERT_EQ(::stat(audio.c_str(), &info), 0);
    const std::int64_t ms = millis_of(audio);
    EXPECT_EQ(*signature, "lrc:12:" + std::to_string(millis_of(dir / "song.lrc")) + "|txt:-");
    const library::extract::KnownTrack known{
        "id-1", static_cast<std::int64_t>(info.st_size), ms, true, true, signature};
    EXPECT_TRUE(std::holds_alternative<library::extract::Unchanged>(
        library::extract::examine_file(audio, art, known, false)));

    const auto extracted = [&](const library::extract::KnownTrack& k, bool force) {
        return std::holds_alternative<library::extract::Extracted>(
            library::extract::examine_file(audio, art, k, force));
    };
    EXPECT_TRUE(extracted(known, true));
    auto changed = known;
    changed.file_size += 1;
    EXPECT_TRUE(extracted(changed, false));
    changed = known;
    changed.sidecar_signature.reset();
    EXPECT_TRUE(extracted(changed, false));
    changed = known;
    changed.has_pid = false;
    EXPECT_TRUE(extracted(changed, false));
    changed = known;
    changed.is_available = false;
    EXPECT_TRUE(extracted(changed, false));
}

TEST_F(ExtractFiles, SignatureOfLinksFoldersAndUnopenableSidecars) {
    const auto audio = write("a.mp3", "x");
    fs::create_directory(dir / "a.lrc");
    fs::create_symlink(audio, dir / "a.txt");
    EXPECT_EQ(library::extract::sidecar_signature(audio), "lrc:-|txt:-");
    // A socket named like a sidecar exists but cannot be opened, whoever runs the scan.
    fs::remove(dir / "a.lrc");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "a.lrc").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(library::extract::sidecar_signature(audio), std::nullopt);
    ::close(sock);
}

TEST_F(ExtractFiles, FailureTextsAndTheDsdRoad) {
    EXPECT_EQ(failure(dir / "missing.mp3"), "metadata: No such file or directory (os error 2)");
    EXPECT_EQ(failure(write("88k.dsf", dsf(88200, 2, 88200))), "unsupported sample rate 88200 Hz");
    EXPECT_EQ(failure(write("nine.DSF", dsf(2822400, 9, 10))), "unsupported channel count 9");
    EXPECT_EQ(failure(write("riff.dsf", "RIFF" + std::string(100, 'x'))),
              "not a DSD container (bad magic [82, 73, 70, 70])");
    EXPECT_EQ(failure(write("nofs.dff", "FRM8" + be(0, 8) + "DSD " + "PROP" + be(4, 8) + "SND ")),
              "malformed: DFF missing FS sub-chunk");
    EXPECT_NE(failure(write("wrap.dff", "FRM8" + be(0, 8) + "DSD " + "DSD " +
                                            be(UINT64_MAX - 3, 8) + std::string(20, 'x'))),
              "(extracted)");
    // A file named just ".dsf" has no extension: it is not read as DSD.
    EXPECT_EQ(failure(write(".dsf", dsf(88200, 2, 88200))).rfind("tag reader: ", 0), 0u);
}

TEST_F(ExtractFiles, DsdRecords) {
    test::write_file(dir / "cover.png", "");
    const auto dsf64 = track(write("01 Song.dsf", dsf(2822400, 2, 28224000)));
    EXPECT_EQ(dsf64.codec, "DSD64");
    EXPECT_EQ(dsf64.duration_ms, 10000);
    EXPECT_EQ(dsf64.bit_depth, 1);
    EXPECT_EQ(dsf64.bitrate, std::nullopt);
    EXPECT_EQ(dsf64.channels, 2);
    EXPECT_EQ(dsf64.title, "01 Song");
    EXPECT_EQ(dsf64.full_hash.size(), 64u);

    const auto dff128 = track(write("b.DFF", dff(5644800, 6, 5644800ull * 6 / 8 * 10)));
    EXPECT_EQ(dff128.codec, "DSD128");
    EXPECT_EQ(dff128.channels, 6);
    EXPECT_EQ(dff128.duration_ms, 10000);
}

TEST_F(ExtractFiles, RealFilesAgreeWithFfprobe) {
    const std::pair<std::string, std::string> formats[] = {{"a.mp3", ""},
                                                           {"a.flac", ""},
                                                           {"a.ogg", "-c:a libvorbis"},
                                                           {"a.opus", "-c:a libopus"},
                                                           {"a.m4a", "-c:a aac"},
                                                           {"a.wav", ""},
                                                           {"a.aiff", ""}};
    for (const auto& [name, codec] : formats) {
        const auto path = tone(name, codec);
        const auto t = track(path);
        const std::string probe = test::capture(
            "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels "
            "-show_entries format=duration -of csv=p=0 " +
            test::quote(path));
        EXPECT_NE(probe.find(std::to_string(t.sample_rate.value_or(0)) + "," +
                             std::to_string(t.channels.value_or(0))),
                  std::string::npos)
            << name << ": " << probe;
        const double seconds = std::stod(probe.substr(probe.rfind('\n', probe.size() - 2) + 1));
        EXPECT_NEAR(static_cast<double>(t.duration_ms), seconds * 1000, 60) << name;
        EXPECT_EQ(t.title, "a") << name;
        EXPECT_TRUE(t.codec) << name;
    }
}

// A file read whole into memory is hashed, guarded and parsed from those bytes: each gives what
// the same step gives reading the file, for every container, with the tags, pictures and lyrics
// a library's files carry (and past the 2 MiB at which the quick hash takes only the ends).
TEST_F(ExtractFiles, FilesReadWholeGiveWhatTheFileGives) {
    test::write_file(dir / "cover.py", R"PY(import base64, sys
import mutagen
from mutagen.flac import Picture
from mutagen.id3 import APIC, TALB, TIT2, TPE1, TRCK, USLT
from mutagen.mp4 import MP4Cover
path, kind = sys.argv[1], sys.argv[2]
image = bytes(range(256)) * 40
lyrics = "First line\nSecond line"
id3 = kind in ("mp3", "wav", "aiff")
if not id3:
    tags = mutagen.File(path, easy=True)
    if tags.tags is None:
        tags.add_tags()
    tags["title"] = "Track " + kind
    tags["artist"] = ["Ann Vale", "Ben Moor"]
    tags["album"] = "Album"
    tags["tracknumber"] = "3/9"
    tags.save()
full = mutagen.File(path)
if id3:
    if full.tags is None:
        full.add_tags()
    full.tags.add(TIT2(encoding=3, text="Track " + kind))
    full.tags.add(TPE1(encoding=3, text=["Ann Vale", "Ben Moor"]))
    full.tags.add(TALB(encoding=3, text="Album"))
    full.tags.add(TRCK(encoding=3, text="3/9"))
    full.tags.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=image))
    full.tags.add(USLT(encoding=3, lang="eng", desc="", text=lyrics))
elif kind == "m4a":
    full.tags["covr"] = [MP4Cover(image, imageformat=MP4Cover.FORMAT_PNG)]
    full.tags["\xa9lyr"] = [lyrics]
else:
    picture = Picture()
    picture.type, picture.mime, picture.data = 3, "image/png", image
    if kind == "flac":
        full.add_picture(picture)
    else:
        full["metadata_block_picture"] = [base64.b64encode(picture.write()).decode("ascii")]
    full["lyrics"] = [lyrics]
full.save()
)PY");
    const struct {
        std::string name, codec, kind;
    } files[] = {
        {"a.mp3", "", "mp3"},
        {"a.flac", "", "flac"},
        {"a.ogg", "-c:a libvorbis", "ogg"},
        {"a.opus", "-c:a libopus", "opus"},
        {"a.m4a", "-c:a aac", "m4a"},
        {"a.wav", "", "wav"},
        {"a.aiff", "", "aiff"},
        {"untagged.flac", "", ""},
        {"long.wav", "-t 20", ""},
    };
    for (const auto& f : files) {
        const auto path = tone(f.name, f.codec);
        if (!f.kind.empty()) {
            ASSERT_TRUE(test::run("/usr/bin/python3 " + test::quote(dir / "cover.py") + " " +
                                  test::quote(path) + " " + f.kind))
                << f.name;
        }
        const std::string content = test::read_file(path);
        const auto from_file = core::tags::read_file_tags(path);
        ASSERT_TRUE(from_file) << f.name;
        EXPECT_EQ(described(core::tags::read_content_tags(path, content)), described(from_file))
            << f.name;
        EXPECT_EQ(library::extract::guard_container_content(content),
                  library::extract::guard_container(path))
            << f.name;
        const auto hashes = core::extract::file_hashes(path);
        const auto in_memory = core::extract::content_hashes(content);
        EXPECT_EQ(in_memory.quick, hashes.quick) << f.name;
        EXPECT_EQ(in_memory.full, hashes.full) << f.name;
        if (!f.kind.empty()) {
            EXPECT_EQ(from_file->pictures.size(), 1u) << f.name;
            EXPECT_EQ(track(path).lyrics.size(), 1u) << f.name;
        }
    }
    // The name chooses the format first, as the file's does: bytes under another kind's name.
    const std::pair<std::string, std::string> renamed[] = {
        {"a.flac", "flac.mp3"}, {"a.mp3", "mp3.flac"}, {"a.m4a", "m4a.mp3"},
        {"a.ogg", "ogg.opus"},  {"a.wav", "wav.aiff"}, {"a.mp3", "mp3.m4a"}};
    for (const auto& [from, to] : renamed) {
        const std::string content = test::read_file(dir / from);
        EXPECT_EQ(described(core::tags::read_content_tags(dir / to, content)),
                  described(core::tags::read_file_tags(write(to, content))))
            << to;
    }
}

TEST_F(ExtractFiles, TaggedFilesGiveThePredictedFields) {
    const auto mp3 = tone("two spaces.mp3");
    ASSERT_TRUE(
        test::run("mid3v2 -t '  ' -T 3/12 --TPOS 2/3 --TXXX 'REPLAYGAIN_TRACK_GAIN:-6.54 dB' "
                  "--TXXX 'PERFORMER:Ann Vale (violin)' --TBPM 120.5 --USLT 'eng:sung' " +
                  test::quote(mp3)));
    write("two spaces.lrc", "[00:01.00]one");
    test::write_file(dir / "two spaces.txt", std::string("\xFF\xFEh\0i\0", 6));
    const auto t = track(mp3);
    EXPECT_EQ(t.title, "two spaces");
    EXPECT_EQ(t.track_number, 3); // the total after "/" is not part of the position
    EXPECT_EQ(t.disc_number, 2);
    EXPECT_EQ(t.replay_gain_track_gain, -6.54);
    EXPECT_EQ(t.bpm, 120);
    ASSERT_EQ(t.performers.size(), 1u);
    EXPECT_EQ(t.performers[0].names, "Ann Vale");
    ASSERT_EQ(t.lyrics.size(), 3u);
    EXPECT_EQ(t.lyrics[0].source, "embedded");
    EXPECT_EQ(t.lyrics[1].source, "sidecar_lrc");
    EXPECT_EQ(t.lyrics[2].content, "hi");

    const auto flac = tone("f.flac");
    ASSERT_TRUE(test::run("metaflac --set-tag=TITLE=Real --set-tag=TRACKNUMBER=03 "
                          "--set-tag=LABEL=A --set-tag='LABEL= B ' --set-tag=COMPOSER=X "
                          "--set-tag=WRITER=Y --set-tag=ITUNESADVISORY=1 " +
                          test::quote(flac)));
    const auto f = track(flac);
    EXPECT_EQ(f.title, "Real");
    EXPECT_EQ(f.track_number, 3);
    EXPECT_EQ(f.record_labels, "A; B");
    EXPECT_EQ(f.explicit_status, "explicit");
    EXPECT_EQ(f.bit_depth, 16);

    // An APE tag whose first title item is binary: the title comes from the file name.
    const auto ape = tone("binary title.mp3", "-id3v2_version 0");
    ASSERT_TRUE(
        test::run("/usr/bin/python3 -c \"import sys; from mutagen.apev2 import APEv2, "
                  "APEValue, BINARY; t=APEv2(); t['Title']=APEValue(b'\\x00\\x01', BINARY); "
                  "t['Track']='+7'; t.save(sys.argv[1])\" " +
                  test::quote(ape)));
    const auto a = track(ape);
    EXPECT_EQ(a.title, "binary title");
    EXPECT_EQ(a.track_number, 7);

    const auto m4a = tone("m.m4a", "-c:a aac");
    ASSERT_TRUE(test::run("/usr/bin/python3 -c \"import sys; from mutagen.mp4 import MP4; "
                          "f=MP4(sys.argv[1]); f['tmpo']=[97]; f['\\xa9nam']=['Tune']; "
                          "f['trkn']=[(4, 9)]; f.save()\" " +
                          test::quote(m4a)));
    const auto m = track(m4a);
    EXPECT_EQ(m.title, "Tune");
    EXPECT_EQ(m.bpm, 97);
    EXPECT_EQ(m.track_number, 4);
    EXPECT_EQ(m.codec, "AAC");
}

TEST_F(ExtractFiles, EveryArtistAndGenreItemIsKept) {
    // Each container stores two ARTIST and two GENRE values in its own way; mutagen writes them.
    test::write_file(dir / "tag.py", R"PY(import sys
from mutagen import File
from mutagen.id3 import ID3, TPE1, TCON
path, kind = sys.argv[1], sys.argv[2]
artists, genres = ["Ann Vale", "Ben Moor"], ["Jazz", "Soul"]
if kind == "id3":
    tag = ID3()
    tag.add(TPE1(encoding=3, text=artists))
    tag.add(TCON(encoding=3, text=genres))
    tag.save(path, v2_version=4)
elif kind == "mp4":
    f = File(path)
    f["\xa9ART"] = artists
    f["\xa9gen"] = genres
    f.save()
else:
    f = File(path)
    f["ARTIST"] = artists
    f["GENRE"] = genres
    f.save()
)PY");
    const struct {
        std::string name, codec, kind;
    } files[] = {
        {"v.ogg", "-c:a libvorbis", "vorbis"}, {"f.flac", "", "vorbis"},
        {"o.opus", "-c:a libopus", "vorbis"},  {"i.mp3", "", "id3"},
        {"m.m4a", "-c:a aac", "mp4"},
    };
    using storage::catalog::CreditRole;
    for (const auto& f : files) {
        const auto path = tone(f.name, f.codec);
        ASSERT_TRUE(test::run("/usr/bin/python3 " + test::quote(dir / "tag.py") + " " +
                              test::quote(path) + " " + f.kind))
            << f.name;
        const auto t = track(path);
        EXPECT_EQ(t.artist, "Ann Vale; Ben Moor") << f.name;
        EXPECT_EQ(t.genre, "Jazz; Soul") << f.name;
        // Both artists are credited; the album artists repeat only the first, as before.
        std::vector<std::string> artists, album_artists;
        for (const auto& credit : catalog::raw_credits(t)) {
            (credit.role == CreditRole::Artist ? artists : album_artists).push_back(credit.name);
        }
        EXPECT_EQ(artists, (std::vector<std::string>{"Ann Vale", "Ben Moor"})) << f.name;
        EXPECT_EQ(album_artists, std::vector<std::string>{"Ann Vale"}) << f.name;
    }
    // One item stays verbatim, its separators still the credit splitter's.
    const auto one = tone("one.flac");
    ASSERT_TRUE(test::run("metaflac '--set-tag=ARTIST=Ann Vale / Ben Moor' --set-tag=GENRE=Jazz " +
                          test::quote(one)));
    const auto single = track(one);
    EXPECT_EQ(single.artist, "Ann Vale / Ben Moor");
    EXPECT_EQ(single.genre, "Jazz");
    EXPECT_FALSE(single.first_artist);
    std::size_t album_artists = 0;
    for (const auto& credit : catalog::raw_credits(single)) {
        album_artists += credit.role == CreditRole::AlbumArtist ? 1 : 0;
    }
    EXPECT_EQ(album_artists, 2u);
}

TEST_F(ExtractFiles, ReadingAFileNeverOpensItForWriting) {
    // A watcher of the library folder would take a close after writing for a change.
    const auto flac = tone("watched.flac");
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, flac.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    EXPECT_EQ(track(flac).codec, "FLAC");
    int closed_for_writing = 0;
    int closed_read_only = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            closed_for_writing += (event->mask & IN_CLOSE_WRITE) ? 1 : 0;
            closed_read_only += (event->mask & IN_CLOSE_NOWRITE) ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(fd);
    EXPECT_EQ(closed_for_writing, 0);
    EXPECT_GT(closed_read_only, 0);
}

} // namespace
} // namespace tarnwick
