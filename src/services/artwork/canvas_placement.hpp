#pragma once

// The canvas store's clean-up of one canvas that tracks may no longer use: when no track_canvas
// row names the hash any more, its canvas row and its stored file (canvas/<hash>.<format> in the
// data folder) go. Callers release the write lock first: this takes it itself.

#include <filesystem>
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace tarnwick::services::artwork {

inline constexpr std::string_view log_target = "tarnwick_server::services::canvas";

// The store's per-hash lock, held while one canvas file and its row are decided: a placement of
// the hash and a drop of it never interleave. Taken before the write lock, never after it.
class HashGuard {
public:
    explicit HashGuard(std::string hash);
    ~HashGuard();
    HashGuard(const HashGuard&) = delete;
    HashGuard& operator=(const HashGuard&) = delete;

private:
    std::string hash_;
};

// Waits until no one else holds the hash, then holds it until the guard goes.
HashGuard lock_hash(std::string hash);

// Never throws: a failure is logged at WARN and the file is left for the store's sweep.
void drop_canvas_if_unreferenced(const storage::Database& db,
                                 const std::filesystem::path& canvas_dir,
                                 std::string_view hash) noexcept;

} // namespace tarnwick::services::artwork
