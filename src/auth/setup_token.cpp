#include "auth/setup_token.hpp"

#include "util/logging.hpp"
#include "util/text.hpp"

#include "util/os_error.hpp"

#include "core/error.hpp"
#include "core/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tarnwick::auth {

namespace {

constexpr std::string_view setup_token_target = "tarnwick_server::auth::setup_token";

struct FileRead {
    enum class Outcome { Text, Missing, Failed } outcome = Outcome::Missing;
    std::string text;
    std::string error;
};

// A setup token is one line; a file far longer than that is not one.
constexpr std::size_t max_token_file_bytes = 64 * 1024;

FileRead read_text(const std::filesystem::path& path) {
    FileRead result;
    try {
        result.text = core::read_whole_file(path, max_token_file_bytes);
    } catch (const core::IoError& error) {
        const int code = error.code() != 0 ? error.code() : EIO;
        result.outcome = code == ENOENT ? FileRead::Outcome::Missing : FileRead::Outcome::Failed;
        result.error = util::os_error_text(code);
        return result;
    }
    if (!util::is_valid_utf8(result.text)) {
        result.outcome = FileRead::Outcome::Failed;
        result.error = "stream did not contain valid UTF-8";
        result.text.clear();
        return result;
    }
    result.outcome = FileRead::Outcome::Text;
    return result;
}

// Removes the file; a missing file is fine, any other failure ends start-up with its text.
void remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw SetupTokenError(util::os_error_text(errno));
    }
}

SharedSetupTokenState from_file(const std::filesystem::path& path, std::string_view trimmed) {
    return std::make_shared<SetupTokenState>(Current::Kind::File, path, sha256(trimmed));
}

// The text trimmed, when it holds a whole token (at least `min_chars` characters); nothing
// when it is shorter.
std::optional<std::string_view> whole_token(std::string_view text) {
    const auto trimmed = util::trim(text);
    if (util::char_count(trimmed) < min_chars) {
        return std::nullopt;
    }
    return trimmed;
}

// The state a configured token governs; one too short ends start-up.
SharedSetupTokenState from_configured(std::string_view configured) {
    const auto token = whole_token(configured);
    if (!token) {
        throw SetupTokenError("the setup token must be at least " + std::to_string(min_chars) +
                              " characters");
    }
    return std::make_shared<SetupTokenState>(Current::Kind::Environment, std::filesystem::path{},
                                             sha256(*token));
}

} // namespace

SetupTokenState::SetupTokenState(Current::Kind source, std::filesystem::path path, Digest digest)
    : active_(source != Current::Kind::Spent), source_(source), path_(std::move(path)),
      digest_(digest) {}

Check SetupTokenState::check(std::optional<std::string_view> presented) const {
    std::lock_guard lock(mutex_);
    if (!active_) {
        return Check::Spent;
    }
    const auto trimmed = util::trim(presented.value_or(std::string_view{}));
    return token_hash_matches(trimmed, digest_) ? Check::Accepted : Check::Rejected;
}

Current SetupTokenState::current() const {
    std::lock_guard lock(mutex_);
    if (!active_) {
        return {};
    }
    return Current{source_, source_ == Current::Kind::File ? path_ : std::filesystem::path{}};
}

void SetupTokenState::delete_file() {
    bool was_file = false;
    std::filesystem::path path;
    {
        std::lock_guard lock(mutex_);
        was_file = active_ && source_ == Current::Kind::File;
        path = path_;
        active_ = false;
        source_ = Current::Kind::Spent;
    }
    if (!was_file) {
        return;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        const std::string error = util::os_error_text(errno);
        util::log_warn(setup_token_target,
                       "the setup token file could not be deleted; delete it by hand",
                       {{"path", path.string()}, {"error", error}});
    }
}

SetupTokenError read_failed(const std::filesystem::path& path, std::string_view error) {
    return SetupTokenError("could not read the setup token file " + path.string() + ": " +
                           std::string(error));
}

SetupTokenError write_failed(const std::filesystem::path& path, const SecurityError& e) {
    return SetupTokenError("could not write the setup token file " + path.string() + ": " +
                           e.what());
}

SharedSetupTokenState load_or_create(const std::filesystem::path& data_dir,
                                     std::optional<std::string_view> configured,
                                     bool setup_required) {
    const auto path = data_dir / file_name;
    if (!setup_required) {
        remove_file(path);
        return std::make_shared<SetupTokenState>();
    }
    if (configured) {
        auto state = from_configured(*configured);
        // A file left from an earlier run must never work while the configured value governs.
        remove_file(path);
        return state;
    }
    auto read = read_text(path);
    switch (read.outcome) {
    case FileRead::Outcome::Text:
        if (const auto token = whole_token(read.text)) {
            return from_file(path, *token);
        }
        remove_file(path);
        break;
    case FileRead::Outcome::Missing:
        break;
    case FileRead::Outcome::Failed:
        throw read_failed(path, read.error);
    }

    std::string token = random_token(token_prefix);
    bool created = false;
    try {
        created = create_file_synced(path, token + "\n");
    } catch (const SecurityError& e) {
        throw write_failed(path, e);
    }
    if (created) {
        return from_file(path, token);
    }
    // Another process created the file after our read: use its token, never overwrite it.
    read = read_text(path);
    if (read.outcome != FileRead::Outcome::Text) {
        throw read_failed(path, read.error);
    }
    if (const auto token = whole_token(read.text)) {
        return from_file(path, *token);
    }
    throw SetupTokenError("the setup token file " + path.string() +
                          " is not completely written; start the server again");
}

SharedSetupTokenState read_existing(const std::filesystem::path& data_dir,
                                    std::optional<std::string_view> configured,
                                    bool setup_required) {
    if (!setup_required) {
        return std::make_shared<SetupTokenState>();
    }
    if (configured) {
        return from_configured(*configured);
    }
    const auto path = data_dir / file_name;
    const auto read = read_text(path);
    switch (read.outcome) {
    case FileRead::Outcome::Text:
        if (const auto token = whole_token(read.text)) {
            return from_file(path, *token);
        }
        break;
    case FileRead::Outcome::Missing:
        break;
    case FileRead::Outcome::Failed:
        throw read_failed(path, read.error);
    }
    return std::make_shared<SetupTokenState>();
}

} // namespace tarnwick::auth
