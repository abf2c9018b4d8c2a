#pragma once

// Portrait searches: an owner or manager of a library asks Deezer for pictures of one of its
// artists; the server fetches each candidate's preview into the artwork store and remembers
// what it offered (a search per artist and query, for an hour), so that the pick names only a
// Deezer id and nothing is fetched again.
//
// A search runs on a worker of the `SearchRunner`, which serve owns: the request waits for it
// up to its own deadline, but the search finishes its row even when the client goes away. At
// stop the queued searches are dropped and a running one is cut; their rows are left for the
// next boot, which deletes every unfinished search.
//
//     tasks.start("portrait searches", [runner](std::stop_token stop) { runner->run(stop); });
//     auto list = list_candidates(state, providers, account, artist, q,
//                                                       deadline);

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "remote/enrichment/providers.hpp"
#include "remote/remote_state.hpp"
#include "storage/rows/user_rows.hpp"
#include "util/job_queue.hpp"
#include "util/service_error.hpp"
#include "util/uuid.hpp"

namespace tarnwick::remote::enrichment {

inline constexpr std::string_view portrait_search_log_target =
    "tarnwick_server::services::artist_image_search";
inline constexpr std::string_view handle_target = "tarnwick_server::remote::enrichment::handle";

inline constexpr std::int64_t fetch_window_ms = 300000;
inline constexpr std::int64_t result_lifetime_ms = 3600000;
inline constexpr std::size_t candidate_limit = 20;
inline constexpr std::size_t query_limit = 200;
inline constexpr std::size_t search_workers = 2;

struct QueryKey {
    std::string text; // trimmed of Unicode white space, as typed
    std::string key;  // the trimmed text in Unicode lower case
};

// Nothing when the trimmed text is empty or longer than 200 characters.
std::optional<QueryKey> query_key(std::string_view query);

using Candidates = std::vector<storage::rows::ArtistImageCandidate>;
using Outcome = std::variant<Candidates, util::ServiceError>;

// The searches waiting for a worker and the workers that run them.
class SearchRunner {
public:
    using Work = std::function<Outcome(const std::stop_token&)>;

    // Queues the work; nothing when the runner has stopped (the work is dropped).
    std::optional<std::future<Outcome>> submit(Work work);

    // Runs `workers` workers (this thread among them) until `stop`; then closes the queue, so
    // the waiting searches are dropped (their futures break) and later ones are refused.
    void run(std::stop_token stop, std::size_t workers = search_workers);

private:
    struct Job {
        Work work;
        std::promise<Outcome> promise;
    };
    // Closing drops the waiting jobs: each broken promise wakes its waiting request.
    util::JobQueue<Job> jobs_;
};

// The search task: asks Deezer, fetches and stores the previews, completes the row (or deletes
// it). `deadline` and `deadline_ms` are the same moment on the monotonic and the wall clock.
Outcome run_portrait_search(const storage::Database& db, const std::filesystem::path& artwork_dir,
                            const enrichment::MetadataProviders& providers,
                            const util::Uuid& search_id, const std::string& text,
                            std::chrono::steady_clock::time_point deadline,
                            std::int64_t deadline_ms, const std::stop_token& stop,
                            const http::Resolver& resolve = {});

// The candidates for the artist: a live search of this artist and text answered again, or a new
// search run on the runner and waited for until `wait_until`. NotFound without Deezer (and for
// strangers and listeners), Invalid for the text, Busy while the account's last search fetches,
// Unavailable when Deezer could not be asked.
Candidates list_candidates(const remote::RemoteState& state,
                           const std::shared_ptr<enrichment::MetadataProviders>& providers,
                           const util::Uuid& account, const util::Uuid& artist_id,
                           std::string_view query,
                           std::optional<std::chrono::steady_clock::time_point> wait_until);

// Makes the preview a live search of this artist offered for `deezer_id` the artist's portrait
// (source "deezer"); Invalid when none offered it.
void pick_deezer_portrait(const storage::Database& db, const util::Uuid& account,
                          const util::Uuid& artist_id, std::int64_t deezer_id,
                          std::optional<std::chrono::steady_clock::time_point> deadline);

// True when the set holds the Deezer provider.
bool deezer_configured(const std::shared_ptr<enrichment::MetadataProviders>& providers);

} // namespace tarnwick::remote::enrichment
