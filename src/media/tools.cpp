#include "media/tools.hpp"

#include "auth/security.hpp"
#include "media/transcode_cache.hpp"
#include "util/child_process.hpp"
#include "util/logging.hpp"
#include "util/os_error.hpp"
#include "util/start_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::media {

namespace {

constexpr std::string_view tools_log_target = "tarnwick_server::media::transcode";

std::size_t clamp_permits(std::uint64_t count) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(count, static_cast<std::uint64_t>(util::Semaphore::max_permits)));
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The second whitespace-separated word of a line, or empty.
std::string_view second_word(std::string_view line) {
    std::size_t i = 0;
    for (int word = 0; word < 2; ++word) {
        while (i < line.size() && is_space(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) {
            ++i;
        }
        if (word == 1) {
            return line.substr(start, i - start);
        }
    }
    return {};
}

// Creates the folder and its missing parents; throws the errno of the failure.
void make_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        throw std::system_error(ec);
    }
}

} // namespace

MediaTools::MediaTools(std::uint64_t global_limit)
    : transcode_global_limit(global_limit), transcode_permits(clamp_permits(global_limit)) {}

std::string probe_tool(std::string_view tool, const std::filesystem::path& path,
                       std::chrono::milliseconds timeout) {
    util::RunResult result;
    try {
        result = util::run_captured(path, {"-version"}, timeout);
    } catch (const util::SpawnError& e) {
        throw util::StartError(std::string(tool) + " is required at " + path.string() + ": " +
                               e.what());
    }
    if (result.outcome == util::RunResult::Outcome::TimedOut) {
        throw util::StartError(std::string(tool) + " check timed out: " + path.string());
    }
    if (!result.status.success()) {
        throw util::StartError(std::string(tool) + " check failed at " + path.string() + " with " +
                               result.status.to_string());
    }
    return std::move(result.stdout_text);
}

std::string decoder_identity(std::string_view version_output) {
    return auth::hex_digest(auth::sha256(version_output));
}

bool ffmpeg_has_webp(const std::filesystem::path& ffmpeg, std::chrono::milliseconds timeout) {
    util::RunResult result;
    try {
        result = util::run_captured(ffmpeg, {"-hide_banner", "-encoders"}, timeout);
    } catch (const util::SpawnError&) {
        return false;
    }
    if (result.outcome != util::RunResult::Outcome::Exited || !result.status.success()) {
        return false;
    }
    std::string_view rest = result.stdout_text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (second_word(line) == "libwebp") {
            return true;
        }
    }
    return false;
}

namespace {

// The first line of the note; a note of another layout is not read.
constexpr std::string_view note_heading = "tarnwick tools check 2";
// A note is a few hundred bytes; anything much longer is not one.
constexpr std::uintmax_t note_max_bytes = 64 * 1024;

// "{size}\t{mtime seconds}.{nanoseconds}\t{inode}" of a file; nothing when it cannot be read.
std::optional<std::string> file_identity(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::to_string(info.st_size) + "\t" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + "\t" + std::to_string(info.st_ino);
}

// "{path}\t{size}\t{mtime seconds}.{nanoseconds}\t{inode}" of the program's file.
std::optional<std::string> file_line(const std::filesystem::path& program) {
    const auto file = util::find_program(program);
    if (!file || file->find('\n') != std::string::npos) {
        return std::nullopt;
    }
    const auto identity = file_identity(*file);
    if (!identity) {
        return std::nullopt;
    }
    return *file + "\t" + *identity;
}

// What decides which shared libraries the two tools load: the loader's cache (rewritten by
// every package that installs, upgrades or removes a library, so an FFmpeg library replaced
// without its programs still moves it) and the loader's two variables.
std::string loader_line() {
    const std::string cache = "/etc/ld.so.cache";
    std::string line = cache + "\t" + file_identity(cache).value_or("-");
    for (const char* name : {"LD_LIBRARY_PATH", "LD_PRELOAD"}) {
        const char* value = std::getenv(name);
        line += std::string("\t") + name + (value != nullptr ? "=" + std::string(value) : "");
    }
    // The note is read line by line: a line feed in a value is written as a space.
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

std::filesystem::path note_path(const config::Config& config) {
    return config.data_dir / checked_tools_file;
}

} // namespace

std::optional<std::string> tool_files(const config::Config& config) {
    if (config.data_dir.empty()) {
        return std::nullopt;
    }
    const auto ffmpeg = file_line(config.ffmpeg_path);
    const auto ffprobe = file_line(config.ffprobe_path);
    if (!ffmpeg || !ffprobe) {
        return std::nullopt;
    }
    // The configured names too: the same file reached by another name is checked again.
    return config.ffmpeg_path.string() + "\t" + *ffmpeg + "\n" + config.ffprobe_path.string() +
           "\t" + *ffprobe + "\n" + loader_line();
}

std::optional<CheckedTools> read_checked_tools(const config::Config& config,
                                               std::string_view files) {
    std::error_code error;
    const auto size = std::filesystem::file_size(note_path(config), error);
    if (error || size > note_max_bytes) {
        return std::nullopt;
    }
    std::ifstream in(note_path(config), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        return std::nullopt;
    }
    // heading, the two file lines, the loader line, the identity, the WebP answer: six lines.
    const std::string expected_start = std::string(note_heading) + "\n" + std::string(files) + "\n";
    if (!text.starts_with(expected_start)) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(text).substr(expected_start.size());
    const auto end = rest.find('\n');
    if (end != 64 || rest.size() != 64 + 1 + 2) {
        return std::nullopt;
    }
    CheckedTools found;
    found.decoder_identity = std::string(rest.substr(0, 64));
    if (!std::all_of(found.decoder_identity.begin(), found.decoder_identity.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return std::nullopt;
    }
    const std::string_view webp = rest.substr(65);
    if (webp != "1\n" && webp != "0\n") {
        return std::nullopt;
    }
    found.webp = webp == "1\n";
    return found;
}

void note_checked_tools(const config::Config& config, std::string_view files,
                        const CheckedTools& found) {
    // Nothing must survive a crash here (a lost note only costs the next command a check), so
    // the note is renamed into place without being synced.
    const auto path = note_path(config);
    const auto temporary =
        config.data_dir / (std::string(checked_tools_file) + ".tmp-" + std::to_string(::getpid()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << note_heading << '\n'
            << files << '\n'
            << found.decoder_identity << '\n'
            << (found.webp ? "1" : "0") << '\n';
        if (!out.good()) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
    }
}

std::shared_ptr<MediaTools> open_tools(const config::Config& config,
                                       const std::optional<CheckedTools>& checked) {
    std::string identity;
    if (checked) {
        identity = checked->decoder_identity;
    } else {
        identity = decoder_identity(probe_tool("ffmpeg", config.ffmpeg_path));
        probe_tool("ffprobe", config.ffprobe_path);
    }
    try {
        make_folder(config.transcode_cache_dir);
    } catch (const std::system_error& e) {
        throw util::StartError("cannot create transcode cache " +
                               config.transcode_cache_dir.string() + ": " +
                               util::os_error_text(e.code().value()));
    }
    // Working files of transcodes a crash or a kill cut short: no final name refers to them,
    // so nothing would ever delete them otherwise.
    if (const auto removed = remove_working_files(config.transcode_cache_dir)) {
        util::log_info(tools_log_target, "transcode cache working files removed",
                       {{"files", removed}});
    }
    auto tools = std::make_shared<MediaTools>(config.transcode_global_limit);
    tools->ffmpeg_path = config.ffmpeg_path;
    tools->ffprobe_path = config.ffprobe_path;
    tools->transcode_cache_dir = config.transcode_cache_dir;
    tools->transcode_cache_max_bytes = config.transcode_cache_max_bytes;
    tools->transcode_per_user_limit = config.transcode_per_user_limit;
    tools->user_permits = std::make_shared<UserPermits>(config.transcode_per_user_limit);
    tools->link_roots =
        std::make_shared<const std::vector<std::filesystem::path>>(config.link_roots);
    tools->decoder_identity = std::move(identity);
    tools->available = true;
    return tools;
}

} // namespace tarnwick::media
