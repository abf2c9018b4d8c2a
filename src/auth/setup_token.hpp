#pragma once

#include "auth/security.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The one-time token that lets the first administrator be created while no account exists. It
// comes from TARNWICK_SETUP_TOKEN or from the "setup-token" file in the data directory (made
// with a fresh token when needed); only its SHA-256 digest is held in memory.
namespace tarnwick::auth {

// The shortest usable token, in characters.
inline constexpr std::size_t min_chars = 16;
inline constexpr std::string_view file_name = "setup-token";
inline constexpr std::string_view token_prefix = "fhqdiqb_";

// A failure that ends start-up; what() is the whole message.
class SetupTokenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Check { Accepted, Rejected, Spent };

// Where the active token came from, as serving announces it.
struct Current {
    enum class Kind { Spent, Environment, File };
    Kind kind = Kind::Spent;
    std::filesystem::path path; // File only
};

// The shared state: Active (with its source and digest) until spent, then Spent for good.
class SetupTokenState {
public:
    // A spent state (accounts exist).
    SetupTokenState() = default;
    // An active state; an empty path means the token came from the environment.
    SetupTokenState(Current::Kind source, std::filesystem::path path, Digest digest);

    Check check(std::optional<std::string_view> presented) const;
    Current current() const;
    // Spends the token and removes the file; never fails (a stuck file is logged).
    void delete_file();

private:
    mutable std::mutex mutex_;
    bool active_ = false;
    Current::Kind source_ = Current::Kind::Spent;
    std::filesystem::path path_;
    Digest digest_{};
};

using SharedSetupTokenState = std::shared_ptr<SetupTokenState>;

// Decides the state at boot. `configured` is TARNWICK_SETUP_TOKEN when set. With setup not
// required the file is removed and the state is Spent. Throws SetupTokenError with the message
// that ends start-up.
SharedSetupTokenState load_or_create(const std::filesystem::path& data_dir,
                                     std::optional<std::string_view> configured,
                                     bool setup_required);

// The same for a process beside another that owns the data folder: the token file is read when
// it holds a usable token and never created, replaced or removed here; without one the state
// is Spent.
SharedSetupTokenState read_existing(const std::filesystem::path& data_dir,
                                    std::optional<std::string_view> configured,
                                    bool setup_required);

// The free-function forms of the state's operations.
inline Check check(const SetupTokenState& state, std::optional<std::string_view> presented) {
    return state.check(presented);
}
inline Current current(const SetupTokenState& state) {
    return state.current();
}
inline void delete_file(SetupTokenState& state) {
    state.delete_file();
}

SetupTokenError read_failed(const std::filesystem::path& path, std::string_view error);
SetupTokenError write_failed(const std::filesystem::path& path, const SecurityError& e);

} // namespace tarnwick::auth
