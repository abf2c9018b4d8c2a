#include "library/scan/clip_discovery.hpp"

#include "core/clips.hpp"
#include "core/error.hpp"
#include "core/input_file.hpp"
#include "core/names.hpp"
#include "library/scan/file_time.hpp"
#include "library/scan/scan_scope.hpp"
#include "storage/decode.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tarnwick::library::scan {
namespace {

constexpr std::string_view clips_log_target = "tarnwick_server::library::scanner::clips";

constexpr std::array<std::string_view, 5> formats{"mp4", "m4v", "mov", "webm", "mkv"};

std::string_view file_name(std::string_view relative_path) {
    const std::size_t slash = relative_path.rfind('/');
    return slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
}

std::string_view folder_of(std::string_view relative_path) {
    const std::size_t slash = relative_path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : relative_path.substr(0, slash);
}

// The part of a file name before its last "."; a name without one, one whose only "." leads,
// and ".." are their own stems.
std::string_view stem_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") {
        return name;
    }
    return name.substr(0, dot);
}

std::optional<std::string> extension_of(std::string_view relative_path) {
    return core::clips::lowercase_extension(std::filesystem::path(file_name(relative_path)));
}

bool is_clips_folder(std::string_view folder) {
    return !folder.empty() && util::equals_ascii_ci(file_name(folder), "clips");
}

std::string bucket_key(std::string_view folder, std::string_view lower_stem) {
    std::string key;
    key.reserve(folder.size() + 1 + lower_stem.size());
    key.append(folder).push_back('\0');
    key.append(lower_stem);
    return key;
}

struct Candidate {
    const DiscoveredFile* file;
    ClipOrigin origin;
};

// What testing a track's candidates ends in.
struct Verdict {
    std::optional<ClipLink> found;
    bool keep_current = false; // a read failure on the current link's own file
};

class Discovery {
public:
    Discovery(ClipDiscoveryInput& input, const KnownClipTracks& known)
        : input_(input), known_(known) {
        filter_.nothing_missing = input.nothing_missing;
        filter_.scope = std::move(input.scope);
        filter_.unusable = std::move(input.unreadable_folders);
        index_videos();
    }

    std::vector<ClipChange> run() {
        std::vector<ClipChange> changes;
        for (const auto& audio : input_.audio_files) {
            const auto track = known_.find(audio.relative_path);
            if (track == known_.end()) {
                continue;
            }
            const auto& current = track->second.link;
            const Verdict verdict = test_candidates(candidates_for(audio), current);
            if (verdict.keep_current) {
                continue;
            }
            if (verdict.found) {
                if (!current || *current != *verdict.found) {
                    changes.push_back({track->second.id, verdict.found});
                }
            } else if (current && (filter_.seen.contains(current->relative_path) ||
                                   filter_.is_missing(current->relative_path))) {
                // The file is there but no longer qualifies, or it is gone from where the scan
                // looked.
                changes.push_back({track->second.id, std::nullopt});
            }
        }
        return changes;
    }

private:
    void index_videos() {
        const auto& videos = input_.video_files;
        for (std::size_t i = 0; i < videos.size(); ++i) {
            const std::string_view path = videos[i].relative_path;
            const std::string_view folder = folder_of(path);
            buckets_[bucket_key(folder, core::unicode::to_lower(stem_of(file_name(path))))]
                .push_back(i);
            if (is_clips_folder(folder)) {
                const std::string parent(folder_of(folder));
                auto [slot, added] = clips_folders_.try_emplace(parent, folder);
                if (!added && folder < slot->second) {
                    slot->second = std::string(folder);
                }
            }
            filter_.seen.emplace(path);
        }
        for (auto& [key, bucket] : buckets_) {
            if (bucket.size() < 2) {
                continue;
            }
            std::stable_sort(bucket.begin(), bucket.end(), [&](std::size_t a, std::size_t b) {
                const auto& pa = videos[a].relative_path;
                const auto& pb = videos[b].relative_path;
                const int ra = format_of_path(pa);
                const int rb = format_of_path(pb);
                return ra != rb ? ra < rb : pa < pb;
            });
        }
    }

    std::vector<Candidate> candidates_for(const DiscoveredFile& audio) const {
        std::vector<Candidate> candidates;
        const std::string_view folder = folder_of(audio.relative_path);
        const std::string_view stem = stem_of(file_name(audio.relative_path));
        const std::string lower_stem = core::unicode::to_lower(stem);
        if (!is_clips_folder(folder)) {
            collect_candidates(folder, lower_stem, stem, audio, ClipOrigin::Sibling, candidates);
            if (const auto clips = clips_folders_.find(std::string(folder));
                clips != clips_folders_.end()) {
                collect_candidates(clips->second, lower_stem, stem, audio, ClipOrigin::ClipsDir,
                                   candidates);
            }
        }
        const auto own = extension_of(audio.relative_path);
        if (own && (*own == "mp4" || *own == "m4v" || *own == "mov")) {
            candidates.push_back({&audio, ClipOrigin::Itself});
        }
        return candidates;
    }

    // Appends the videos of one folder named like the track, best first: format rank, then an
    // exact stem before one that matches only in lower case (then path order, kept from the
    // index).
    void collect_candidates(std::string_view folder, const std::string& lower_stem,
                            std::string_view stem, const DiscoveredFile& audio, ClipOrigin origin,
                            std::vector<Candidate>& out) const {
        const auto bucket = buckets_.find(bucket_key(folder, lower_stem));
        if (bucket == buckets_.end()) {
            return;
        }
        const std::size_t first = out.size();
        for (const std::size_t index : bucket->second) {
            const DiscoveredFile& video = input_.video_files[index];
            if (video.relative_path != audio.relative_path) {
                out.push_back({&video, origin});
            }
        }
        const auto candidate_key = [stem](const Candidate& c) {
            const std::string_view path = c.file->relative_path;
            return std::pair{format_of_path(path), stem_of(file_name(path)) != stem};
        };
        std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                         [&](const Candidate& a, const Candidate& b) {
                             return candidate_key(a) < candidate_key(b);
                         });
    }

    Verdict test_candidates(const std::vector<Candidate>& candidates,
                            const std::optional<ClipLink>& current) const {
        for (const auto& candidate : candidates) {
            const std::string& path = candidate.file->relative_path;
            const auto format = extension_of(path);
            if (!format || std::find(formats.begin(), formats.end(), *format) == formats.end()) {
                continue;
            }
            struct stat info {};
            if (::stat(candidate.file->absolute_path.c_str(), &info) != 0) {
                if (keep_on_read_failure(path, std::strerror(errno), current)) {
                    return {std::nullopt, true};
                }
                continue;
            }
            if (!S_ISREG(info.st_mode)) {
                continue;
            }
            ClipLink link{path, *format, candidate.origin, static_cast<std::int64_t>(info.st_size),
                          unix_millis(info.st_mtim)};
            const bool unchanged = !input_.full_scan && current && current->relative_path == path &&
                                   current->byte_size == link.byte_size &&
                                   current->modified_at == link.modified_at;
            if (unchanged) {
                return {std::move(link), false};
            }
            try {
                if (holds_video(candidate.file->absolute_path, *format)) {
                    return {std::move(link), false};
                }
            } catch (const core::IoError& error) {
                if (keep_on_read_failure(path, error.what(), current)) {
                    return {std::nullopt, true};
                }
            }
        }
        return {};
    }

    // MP4 family: a video track of a known codec; WebM and Matroska: the EBML mark. A file too
    // short for either simply does not qualify; other read failures are thrown.
    static bool holds_video(const std::string& absolute_path, std::string_view format) {
        core::InputFile file(absolute_path);
        if (format == "mp4" || format == "m4v" || format == "mov") {
            return core::clips::mp4_file_has_video_track(file);
        }
        unsigned char mark[4];
        return file.read_up_to(mark, sizeof mark) == sizeof mark && mark[0] == 0x1A &&
               mark[1] == 0x45 && mark[2] == 0xDF && mark[3] == 0xA3;
    }

    // Logs the failure; true when it hit the file the track is linked to now, whose link then
    // stays as it is.
    static bool keep_on_read_failure(const std::string& path, std::string_view error,
                                     const std::optional<ClipLink>& current) {
        util::log_warn(clips_log_target, "a music video could not be read",
                       {{"path", path}, {"error", error}});
        return current && current->relative_path == path;
    }

    ClipDiscoveryInput& input_;
    const KnownClipTracks& known_;
    MissingFilter filter_;
    std::unordered_map<std::string, std::vector<std::size_t>> buckets_;
    std::unordered_map<std::string, std::string> clips_folders_; // parent folder -> clips folder
};

} // namespace

std::string_view origin_word(ClipOrigin origin) {
    switch (origin) {
    case ClipOrigin::Sibling:
        return "sibling";
    case ClipOrigin::ClipsDir:
        return "clips_dir";
    case ClipOrigin::Itself:
        return "itself";
    }
    return "sibling";
}

ClipOrigin origin_text(std::string_view stored) {
    for (const ClipOrigin origin :
         {ClipOrigin::Sibling, ClipOrigin::ClipsDir, ClipOrigin::Itself}) {
        if (stored == origin_word(origin)) {
            return origin;
        }
    }
    throw storage::DecodeError::decode("unknown clip origin " + util::log_quoted(stored));
}

int format_of_path(std::string_view relative_path) {
    const auto extension = extension_of(relative_path);
    if (!extension) {
        return static_cast<int>(formats.size());
    }
    const auto found = std::find(formats.begin(), formats.end(), *extension);
    return static_cast<int>(found - formats.begin());
}

std::vector<ClipChange> discover_clips(ClipDiscoveryInput input, const KnownClipTracks& known) {
    return Discovery(input, known).run();
}

} // namespace tarnwick::library::scan
