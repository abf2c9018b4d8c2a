#include "library/extract/dsd_extract.hpp"

#include "core/artwork.hpp"
#include "core/dsd.hpp"
#include "core/error.hpp"
#include "core/input_file.hpp"
#include "library/extract/extract.hpp"
#include "library/scan/scan_lyrics.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace tarnwick::library::extract {
namespace {

constexpr std::array<std::uint32_t, 5> accepted_rates{2822400, 5644800, 11289600, 22579200,
                                                      45158400};
constexpr std::uint32_t max_channels = 8;

struct Failure {
    std::string text;
};

std::uint64_t read_number(core::InputFile& file, std::size_t bytes, bool big_endian) {
    std::uint8_t raw[8];
    file.read_exact(raw, bytes);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value = (value << 8) | raw[big_endian ? i : bytes - 1 - i];
    }
    return value;
}

std::array<std::uint8_t, 4> read_id(core::InputFile& file) {
    std::array<std::uint8_t, 4> id{};
    file.read_exact(id.data(), id.size());
    return id;
}

bool is(const std::array<std::uint8_t, 4>& id, const char* text) {
    return std::memcmp(id.data(), text, 4) == 0;
}

[[noreturn]] void malformed(const char* what) {
    throw Failure{std::string("malformed: ") + what};
}

void check_magic(const std::array<std::uint8_t, 4>& id, const char* expected) {
    if (!is(id, expected)) {
        throw Failure{"not a DSD container (bad magic [" + std::to_string(id[0]) + ", " +
                      std::to_string(id[1]) + ", " + std::to_string(id[2]) + ", " +
                      std::to_string(id[3]) + "])"};
    }
}

void check_rate_and_channels(std::uint32_t rate, std::uint32_t channels) {
    if (std::find(accepted_rates.begin(), accepted_rates.end(), rate) == accepted_rates.end()) {
        throw Failure{"unsupported sample rate " + std::to_string(rate) + " Hz"};
    }
    if (channels == 0 || channels > max_channels) {
        throw Failure{"unsupported channel count " + std::to_string(channels)};
    }
}

DsdProperties read_dsf(core::InputFile& file) {
    check_magic(read_id(file), "DSD ");
    read_number(file, 8, false); // chunk size
    read_number(file, 8, false); // total file size
    read_number(file, 8, false); // metadata pointer: the tag reader's
    if (!is(read_id(file), "fmt ")) {
        malformed("missing fmt chunk");
    }
    read_number(file, 8, false); // fmt chunk size
    read_number(file, 4, false); // format version
    read_number(file, 4, false); // format id
    read_number(file, 4, false); // channel type
    DsdProperties out;
    out.channels = static_cast<std::uint32_t>(read_number(file, 4, false));
    out.sample_rate = static_cast<std::uint32_t>(read_number(file, 4, false));
    read_number(file, 4, false); // bits per sample
    out.samples_per_channel = read_number(file, 8, false);
    read_number(file, 4, false); // block size per channel
    read_number(file, 4, false); // reserved
    check_rate_and_channels(out.sample_rate, out.channels);
    if (!is(read_id(file), "data")) {
        malformed("missing data chunk");
    }
    read_number(file, 8, false); // data chunk size
    return out;
}

// Where the chunk after one whose data [data, data + size) ends begins, with its pad byte. A
// size that would carry the walk past 2^64 - 1 (and so back before the chunk) is malformed.
std::uint64_t next_chunk(std::uint64_t data, std::uint64_t size) {
    std::uint64_t next = data + size;
    if (next < data || (next % 2 == 1 && next == UINT64_MAX)) {
        malformed("DFF chunk size runs past the end of any file");
    }
    return next + next % 2;
}

DsdProperties read_dff(core::InputFile& file) {
    check_magic(read_id(file), "FRM8");
    read_number(file, 8, true);
    if (!is(read_id(file), "DSD ")) {
        malformed("FRM8 form type != DSD");
    }
    std::optional<std::uint32_t> rate;
    std::optional<std::uint32_t> channels;
    std::optional<std::uint64_t> data_size;
    std::uint64_t position = 16;
    while (true) {
        std::array<std::uint8_t, 4> id{};
        try {
            file.seek(position);
            if (file.read_up_to(id.data(), id.size()) < id.size()) {
                break;
            }
        } catch (const core::IoError&) {
            break;
        }
        const std::uint64_t size = read_number(file, 8, true);
        const std::uint64_t data = position + 12;
        const std::uint64_t next = next_chunk(data, size);
        if (is(id, "DSD ")) {
            data_size = size;
        } else if (is(id, "PROP")) {
            if (size < 4 || !is(read_id(file), "SND ")) {
                malformed("PROP type != SND");
            }
            std::uint64_t sub = data + 4;
            while (sub < data + size) {
                file.seek(sub);
                const auto sub_id = read_id(file);
                const std::uint64_t sub_size = read_number(file, 8, true);
                if (is(sub_id, "CHNL")) {
                    const auto count = static_cast<std::uint32_t>(read_number(file, 2, true));
                    channels = count;
                    if (count < 9 && sub_size >= 2 + 4ull * count) {
                        std::uint8_t ids[4 * 8];
                        file.read_exact(ids, 4ull * count);
                    }
                } else if (is(sub_id, "FS  ")) {
                    rate = static_cast<std::uint32_t>(read_number(file, 4, true));
                }
                sub = next_chunk(sub + 12, sub_size);
            }
        }
        position = next;
    }
    if (!rate) {
        malformed("DFF missing FS sub-chunk");
    }
    if (!channels) {
        malformed("DFF missing CHNL sub-chunk");
    }
    if (!data_size) {
        malformed("DFF missing DSD chunk");
    }
    check_rate_and_channels(*rate, *channels);
    DsdProperties out;
    out.dff = true;
    out.sample_rate = *rate;
    out.channels = *channels;
    const unsigned __int128 samples = static_cast<unsigned __int128>(*data_size / *channels) * 8;
    out.samples_per_channel =
        samples > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(samples);
    return out;
}

} // namespace

std::string dsd_codec_text(std::uint32_t sample_rate) {
    if (std::find(accepted_rates.begin(), accepted_rates.end(), sample_rate) ==
        accepted_rates.end()) {
        return {};
    }
    return "DSD" + std::to_string(sample_rate / 44100);
}

std::variant<DsdProperties, std::string> read_dsd_properties(core::InputFile& file, bool dff) {
    try {
        file.seek(0);
        return dff ? read_dff(file) : read_dsf(file);
    } catch (const Failure& failure) {
        return failure.text;
    } catch (const core::IoError& error) {
        return "io: " + io_error_text(error);
    }
}

std::variant<catalog::ExtractedTrack, std::string>
extract_dsd_track(const std::filesystem::path& path, const std::filesystem::path& artwork_dir,
                  Gathered gathered) {
    const bool dff = lower_extension(path.filename().native()) != "dsf";
    std::optional<core::InputFile> file;
    try {
        file.emplace(path);
    } catch (const core::IoError& error) {
        return io_error_text(error);
    }
    auto properties = read_dsd_properties(*file, dff);
    if (auto* failure = std::get_if<std::string>(&properties)) {
        return std::move(*failure);
    }
    const auto& audio = std::get<DsdProperties>(properties);
    core::dsd::DsdTags tags;
    try {
        tags = dff ? core::dsd::read_dff_tag(*file) : core::dsd::read_dsf_tag(*file);
    } catch (const std::exception&) {
        tags = {}; // an unreadable tag costs the tag values only
    }
    file.reset();

    catalog::ExtractedTrack track;
    track.relative_path = gathered.file_name;
    track.file_size = gathered.file_size;
    track.file_modified_at = gathered.file_modified_at;
    track.quick_hash = std::move(gathered.quick_hash);
    track.full_hash = std::move(gathered.full_hash);
    track.title = title_or_stem(tags.title, path);
    track.artist = tags.artist;
    track.album_title = tags.album;
    track.genre = tags.genre;
    if (tags.year) {
        track.year = *tags.year;
    }
    if (tags.track) {
        track.track_number = *tags.track;
    }
    if (tags.disc) {
        track.disc_number = *tags.disc;
    }
    const unsigned __int128 millis =
        static_cast<unsigned __int128>(audio.samples_per_channel) * 1000 / audio.sample_rate;
    track.duration_ms = static_cast<std::int64_t>(millis);
    track.sample_rate = audio.sample_rate;
    track.channels = audio.channels;
    track.bit_depth = 1;
    track.codec = dsd_codec_text(audio.sample_rate);
    track.artwork =
        stored_artwork(core::artwork::find_folder_cover(path, artwork_dir), artwork_dir);
    track.lyrics = scan::scan_lyrics(path, nullptr);
    track.lyrics_hash = scan::lyrics_digest(track.lyrics);
    return track;
}

} // namespace tarnwick::library::extract
