#pragma once

// What a library's members read of the quality analysis (verdict counts, the worst-first list,
// one track's numbers), and the one thing its owners and managers may change: throwing the
// library's measurements away to have them taken again.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/library_state.hpp"
#include "quality/spectrogram.hpp"
#include "storage/database.hpp"
#include "storage/rows/quality_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::quality {

// Deletes every measurement of the library's tracks (available or not) in one immediate
// transaction under the write lock, after the owner-or-manager gate read inside it, then wakes
// the analysis task once. ServiceError NotFound / Forbidden / Database; on any failure nothing
// is deleted and the task is not woken.
void request_quality_analysis(const storage::Database& db, services::QualityState& quality,
                              const util::Uuid& account, const util::Uuid& library,
                              std::optional<std::chrono::steady_clock::time_point> deadline = {});

// NotFound unless the account has a membership row for the library; administrators have no
// bypass. One statement on the connection given.
void require_library_member(storage::Connection& conn, const util::Uuid& account,
                            const util::Uuid& library);

// The library's verdict counts over its available tracks and where the analysis stands for
// this caller. NotFound for a non-member; Database for a failing statement.
storage::rows::QualitySummary quality_summary(const library::LibraryState& state,
                                              const util::Uuid& account, const util::Uuid& library);

// One page of the library's available tracks with their verdicts, worst first, filtered by
// verdict or codec (NOCASE). Invalid for an offset below 0 or a limit outside 1..500 before
// anything is read; NotFound for a non-member.
std::vector<std::pair<storage::rows::SongItem, storage::rows::TrackQuality>>
quality_tracks(const storage::Database& db, const util::Uuid& account, const util::Uuid& library,
               std::optional<storage::rows::QualityVerdict> verdict,
               std::optional<std::string> codec, std::optional<std::int64_t> offset,
               std::optional<std::int64_t> limit);

// One available track's verdict, numbers and spectrum; NotFound alike for no such track, an
// unavailable one and one of a library the account is not a member of.
storage::rows::TrackQualityDetail track_quality(const storage::Database& db,
                                                const util::Uuid& account, const util::Uuid& track);

// A drawing, or "not modified" (no picture) when the request's If-None-Match named the tag.
struct SpectrogramAnswer {
    std::optional<quality::Picture> picture;
    std::string etag;
};

// One available track's spectrogram for a member of its library. In order: NotFound (no such
// track, unavailable, not a member), not modified (one statement and one SHA-256: no gate, no
// process), Busy (the account's drawing permit, then the server's, taken without waiting; the
// account's is given back when the server's is refused), Unavailable (the file does not
// resolve, the library list of other roots does not read, FFmpeg fails). Both permits are held
// only while FFmpeg runs.
SpectrogramAnswer track_spectrogram(const services::ServiceState& state, const util::Uuid& account,
                                    const util::Uuid& track,
                                    std::optional<std::string_view> if_none_match,
                                    std::optional<std::chrono::steady_clock::time_point> deadline);

} // namespace tarnwick::quality
