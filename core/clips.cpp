#include "core/clips.hpp"

#include "core/ascii.hpp"
#include "core/error.hpp"
#include "core/input_file.hpp"
#include "core/names.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace tarnwick::core::clips {
namespace {

namespace fs = std::filesystem;

// Splits a file name into stem and extension at its last "."; ".hidden" and ".." have none.
std::pair<std::string, std::optional<std::string>> split_name(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") {
        return {name, std::nullopt};
    }
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Folders compare component by component ("a//b" is "a/b").
std::string folder_key(const fs::path& folder) {
    std::string key;
    for (const auto& component : folder) {
        if (component.empty()) {
            continue;
        }
        key += component.string();
        key.push_back('\0');
    }
    return key;
}

std::string stem_key(const fs::path& folder, const std::string& lower_stem) {
    return folder_key(folder) + '\x01' + lower_stem;
}

std::uint32_t read_u32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::optional<Box> next_box(core::InputFile& file, std::uint64_t position, std::uint64_t end,
                            BoxBudget& budget) {
    if (budget.remaining < 2) {
        return std::nullopt;
    }
    --budget.remaining;
    return read_box_header(file, position, end);
}

} // namespace

std::optional<std::string> lowercase_extension(const fs::path& path) {
    const auto [stem, extension] = split_name(path.filename().string());
    if (!extension || !unicode::is_valid_utf8(*extension)) {
        return std::nullopt;
    }
    return ascii::to_lower(*extension);
}

bool is_video_extension(const fs::path& path) {
    const auto extension = lowercase_extension(path);
    return extension && (*extension == "webm" || *extension == "mp4" || *extension == "m4v" ||
                         *extension == "mov" || *extension == "mkv");
}

std::vector<std::size_t> index_by_stem(const std::vector<fs::path>& paths) {
    struct Entry {
        bool usable = false;
        fs::path folder;
        std::string stem;
        bool is_mp4 = false;
    };
    std::vector<Entry> entries(paths.size());
    std::unordered_set<std::string> all_stems;
    std::unordered_set<std::string> audio_stems;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto [stem, extension] = split_name(paths[i].filename().string());
        if (!unicode::is_valid_utf8(stem) || !paths[i].has_parent_path() ||
            paths[i].parent_path().empty()) {
            continue;
        }
        Entry& entry = entries[i];
        entry.usable = true;
        entry.folder = paths[i].parent_path();
        entry.stem = unicode::to_lower(stem);
        entry.is_mp4 =
            extension && unicode::is_valid_utf8(*extension) && ascii::to_lower(*extension) == "mp4";
        const std::string key = stem_key(entry.folder, entry.stem);
        all_stems.insert(key);
        if (!entry.is_mp4) {
            audio_stems.insert(key);
        }
    }
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (!entry.usable || !entry.is_mp4) {
            continue;
        }
        if (audio_stems.contains(stem_key(entry.folder, entry.stem))) {
            candidates.push_back(i);
            continue;
        }
        const std::string folder_name = entry.folder.filename().string();
        if (unicode::is_valid_utf8(folder_name) && ascii::to_lower(folder_name) == "clips" &&
            entry.folder.has_parent_path() && !entry.folder.parent_path().empty() &&
            all_stems.contains(stem_key(entry.folder.parent_path(), entry.stem))) {
            candidates.push_back(i);
        }
    }
    return candidates;
}

bool is_video_sample_entry(std::string_view fourcc) {
    static constexpr std::array<std::string_view, 16> codes{
        "av01", "avc1", "avc3", "hvc1", "hev1", "dvh1", "dvhe", "vp08",
        "vp09", "ap4h", "apch", "apcn", "apco", "apcs", "mp4v", "encv"};
    return std::find(codes.begin(), codes.end(), fourcc) != codes.end();
}

std::optional<Box> read_box_header(core::InputFile& file, std::uint64_t position,
                                   std::uint64_t range_end) {
    if (position > range_end || range_end - position < 8) {
        return std::nullopt;
    }
    std::uint8_t header[16];
    file.seek(position);
    if (file.read_up_to(header, 8) < 8) {
        return std::nullopt; // the file ends before its boxes say
    }
    std::uint64_t size = read_u32(header);
    std::uint64_t header_length = 8;
    const std::uint64_t available = range_end - position;
    if (size == 1) {
        if (available < 16 || file.read_up_to(header + 8, 8) < 8) {
            return std::nullopt;
        }
        size = (std::uint64_t{read_u32(header + 8)} << 32) | read_u32(header + 12);
        header_length = 16;
    } else if (size == 0) {
        size = available;
    }
    if (size < header_length || size > available) {
        return std::nullopt;
    }
    return Box{std::string(reinterpret_cast<const char*>(header + 4), 4), position + header_length,
               position + size};
}

std::optional<Box> find_child_box(core::InputFile& file, std::uint64_t start, std::uint64_t end,
                                  std::string_view type, BoxBudget& budget) {
    std::uint64_t position = start;
    while (auto box = next_box(file, position, end, budget)) {
        if (box->type == type) {
            return box;
        }
        position = box->end;
    }
    return std::nullopt;
}

std::optional<std::string> read_fourcc_at(core::InputFile& file, std::uint64_t position,
                                          std::uint64_t range_end) {
    if (position > range_end || range_end - position < 4) {
        return std::nullopt;
    }
    char code[4];
    file.seek(position);
    if (file.read_up_to(code, 4) < 4) {
        return std::nullopt;
    }
    return std::string(code, 4);
}

bool mp4_file_has_video_track(core::InputFile& file) {
    const std::uint64_t end = file.size();
    BoxBudget budget;
    std::optional<Box> moov;
    for (std::uint64_t position = 0;;) {
        auto box = next_box(file, position, end, budget);
        if (!box) {
            return false;
        }
        if (box->type == "moov") {
            moov = box;
            break;
        }
        position = box->end;
    }
    for (std::uint64_t position = moov->content_start;;) {
        auto trak = next_box(file, position, moov->end, budget);
        if (!trak) {
            return false;
        }
        position = trak->end;
        if (trak->type != "trak") {
            continue;
        }
        const auto mdia = find_child_box(file, trak->content_start, trak->end, "mdia", budget);
        if (!mdia) {
            continue;
        }
        const auto hdlr = find_child_box(file, mdia->content_start, mdia->end, "hdlr", budget);
        if (!hdlr || hdlr->end - hdlr->content_start < 12) {
            continue;
        }
        const auto handler = read_fourcc_at(file, hdlr->content_start + 8, hdlr->end);
        if (!handler || *handler != "vide") {
            continue;
        }
        const auto minf = find_child_box(file, mdia->content_start, mdia->end, "minf", budget);
        if (!minf) {
            continue;
        }
        const auto stbl = find_child_box(file, minf->content_start, minf->end, "stbl", budget);
        if (!stbl) {
            continue;
        }
        const auto stsd = find_child_box(file, stbl->content_start, stbl->end, "stsd", budget);
        if (!stsd) {
            continue;
        }
        const auto entry = read_fourcc_at(file, stsd->content_start + 12, stsd->end);
        if (entry && is_video_sample_entry(*entry)) {
            return true;
        }
    }
}

bool mp4_has_video_track(const fs::path& path) {
    try {
        core::InputFile file(path);
        return mp4_file_has_video_track(file);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace tarnwick::core::clips
