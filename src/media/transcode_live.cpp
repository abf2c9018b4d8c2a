#include "media/transcode_live.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "http/body.hpp"
#include "media/file_answers.hpp"
#include "media/media_headers.hpp"
#include "media/tools.hpp"
#include "media/transcode_cache.hpp"
#include "media/transcode_estimate.hpp"
#include "media/transcode_names.hpp"
#include "media/transcode_permits.hpp"
#include "util/descriptor.hpp"
#include "util/logging.hpp"
#include "util/os_error.hpp"

namespace tarnwick::media {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view live_log_target = "tarnwick_server::media::transcode";

// How long FFmpeg has to exit once it has closed its output.
constexpr std::chrono::seconds exit_grace{30};

using util::Descriptor;

// Everything one live transcode holds until its output has ended.
struct Live {
    util::OwnedChild child;
    Descriptor output; // FFmpeg's standard output
    Descriptor body;   // the write end of the answer's pipe
    std::shared_ptr<http::PipeBody> pipe;
    std::optional<TranscodePermits> permits;
    std::optional<LiveTee> tee;
    fs::path input;
    json::TranscodeFormat format = json::TranscodeFormat::Mp3;
    std::uint64_t skip = 0;            // output bytes still to pass over
    std::optional<std::uint64_t> owed; // bytes still owed to a client of an announced length
    std::optional<std::uint64_t> entry_length; // a teed entry's length: the whole estimate
    std::uint64_t produced = 0;                // FFmpeg's output so far
    bool dropping_headers = false;             // an Ogg continuation before its first timed page
    std::string held;                          // what `drop_ogg_headers` keeps back
    bool to_end = false;                       // see `LiveLength::to_end`
};

// `Full`: a client of an announced length has all its bytes and nothing tees.
enum class Ending { Output, Full, ClientGone, ReadFailed, Stopped };

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The working file of a tee: open while caching goes on.
struct Working {
    std::optional<fs::path> path;
    Descriptor file;

    void stop_caching() noexcept { file.reset(); }
    void discard() noexcept {
        file.reset();
        if (path) {
            std::error_code ignored;
            fs::remove(*path, ignored);
        }
    }
};

// Copies FFmpeg's output into the answer (and the working file) until the output ends, the
// client goes away (the driver closed the pipe's read end) or the server stops.
Ending copy_output(Live& live, Working& working, int stop_fd) {
    std::vector<char> buffer(live_chunk);
    std::size_t pending_from = 0;
    std::size_t pending_to = 0;
    while (true) {
        const bool pending = pending_from < pending_to;
        if (!pending && live.owed && *live.owed == 0 && live.body.get() >= 0) {
            if (working.file.get() < 0) {
                return Ending::Full;
            }
            // The answer is whole; the entry is still made from the rest of the output.
            live.pipe->finish(true);
            live.body.reset();
        }
        pollfd fds[3] = {{stop_fd, POLLIN, 0},
                         {live.body.get(), static_cast<short>(pending ? POLLOUT : 0), 0},
                         // While a chunk waits for the client, FFmpeg is not looked at: its
                         // end (a hang-up poll reports whatever is asked) must not spin here.
                         {pending ? -1 : live.output.get(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Ending::ReadFailed;
        }
        if (fds[0].revents != 0) {
            return Ending::Stopped;
        }
        // The read end is closed once the client has gone, however quiet FFmpeg is.
        if (live.body.get() >= 0 && (fds[1].revents & (POLLERR | POLLHUP)) != 0) {
            return Ending::ClientGone;
        }
        if (pending && (fds[1].revents & POLLOUT) != 0) {
            const ssize_t n =
                ::write(live.body.get(), buffer.data() + pending_from, pending_to - pending_from);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return Ending::ClientGone;
            }
            if (n > 0) {
                pending_from += static_cast<std::size_t>(n);
            }
            continue;
        }
        if (pending || fds[2].revents == 0) {
            continue;
        }
        const ssize_t n = ::read(live.output.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return Ending::ReadFailed;
        }
        if (n == 0) {
            return Ending::Output;
        }
        live.produced += static_cast<std::uint64_t>(n);
        // The cache gets each piece before the client does.
        if (working.file.get() >= 0 &&
            !write_all(working.file.get(), buffer.data(), static_cast<std::size_t>(n))) {
            util::log_warn(live_log_target, "transcode cache write failed",
                           {{"error", util::os_error_text(errno)}});
            working.stop_caching();
        }
        pending_to = static_cast<std::size_t>(n);
        if (live.dropping_headers) {
            auto kept = drop_ogg_headers(live.held, std::string_view(buffer.data(), pending_to));
            if (!kept) {
                pending_from = pending_to = 0;
                continue;
            }
            live.dropping_headers = false;
            if (kept->size() > buffer.size()) {
                buffer.resize(kept->size());
            }
            std::copy(kept->begin(), kept->end(), buffer.begin());
            pending_to = kept->size();
        }
        // What the client gets of it: past the bytes skipped, up to the bytes owed.
        pending_from = static_cast<std::size_t>(std::min<std::uint64_t>(live.skip, pending_to));
        live.skip -= pending_from;
        if (live.body.get() < 0) {
            pending_from = pending_to; // only the tee still takes the output
        } else if (live.owed) {
            const auto sent = std::min<std::uint64_t>(pending_to - pending_from, *live.owed);
            pending_to = pending_from + static_cast<std::size_t>(sent);
            *live.owed -= sent;
        }
    }
}

// Fills what an announced length still owes once FFmpeg has ended short of it: the format's
// lead, then zeros.
bool pad(Live& live, int stop_fd) {
    const std::uint64_t total = live.owed.value_or(0);
    if (total == 0 || live.body.get() < 0) {
        return true;
    }
    const std::string_view lead = padding_lead(live.format);
    const std::vector<char> zeros(
        static_cast<std::size_t>(std::min<std::uint64_t>(total, live_chunk)), '\0');
    std::uint64_t done = 0;
    while (done < total) {
        pollfd fds[2] = {{stop_fd, POLLIN, 0}, {live.body.get(), POLLOUT, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (fds[0].revents != 0 || (fds[1].revents & (POLLERR | POLLHUP)) != 0) {
            return false;
        }
        const std::uint64_t left = total - done;
        const char* from = zeros.data();
        std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        if (done < lead.size()) {
            from = lead.data() + done;
            size = static_cast<std::size_t>(std::min<std::uint64_t>(lead.size() - done, left));
        }
        const ssize_t n = ::write(live.body.get(), from, size);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        if (n > 0) {
            done += static_cast<std::uint64_t>(n);
        }
    }
    live.owed = 0;
    return true;
}

// An entry teed from an answer of an estimated length holds that answer's bytes: the output
// padded (or cut) to the estimate, so a later answer from the cache lays the bytes out as the
// live answers did.
bool fit_entry(const Live& live, Working& working) {
    return !live.entry_length || fit_entry_file(working.file.get(), live.produced,
                                                EntryFit{live.format, *live.entry_length});
}

void pump_output(media::MediaTools& service, Live& live) {
    // A client that leaves closes the pipe's read end: the write then fails with EPIPE instead
    // of a signal ending the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    Working working;
    if (live.tee) {
        working.path = working_path(live.tee->final_path);
        working.file = Descriptor(
            ::open(working.path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (working.file.get() < 0) {
            util::log_warn(
                live_log_target, "transcode cache write disabled for request",
                {{"error", util::os_error_text(errno)}, {"path", working.path->string()}});
        }
    }
    const Ending ending = copy_output(live, working, service.tasks.stop_fd());
    bool complete = false;
    if (ending == Ending::Full) {
        if (live.to_end) {
            // The estimate's slack is meant to make this impossible: a catalogue duration far
            // short of the file's would.
            util::log_warn(live_log_target, "transcode longer than its estimated length",
                           {{"path", live.input.string()}});
        }
        complete = true;
        live.child->kill();
        working.discard();
    } else if (ending == Ending::Output) {
        const auto end = wait_for_exit(*live.child, std::chrono::steady_clock::now() + exit_grace,
                                       service.tasks.stop_fd());
        if (end.kind == ChildEnd::Kind::Exited && end.status.success()) {
            complete = pad(live, service.tasks.stop_fd());
            if (working.file.get() >= 0 && !fit_entry(live, working)) {
                util::log_warn(live_log_target, "transcode cache write failed",
                               {{"error", util::os_error_text(errno)}});
                working.stop_caching();
            }
            if (working.file.get() >= 0) {
                working.file.reset();
                try {
                    commit_entry(*working.path, live.tee->final_path);
                    record_use(service, live.tee->final_path);
                    prune_cache(service);
                } catch (const fs::filesystem_error&) {
                    working.discard(); // the answer is whole; only the entry is lost
                }
            } else {
                working.discard();
            }
        } else {
            if (end.kind != ChildEnd::Kind::Stopped) {
                util::log_warn(live_log_target, "ffmpeg transcode failed",
                               {{"path", live.input.string()}});
            }
            live.child->kill();
            working.discard();
        }
    } else {
        live.child->kill();
        working.discard();
    }
    // Slots and the key go back before the answer ends, so a client that asks again at once
    // finds the entry and a free slot.
    live.permits.reset();
    live.tee.reset();
    --service.active;
    live.pipe->finish(complete);
    live.body.reset();
}

} // namespace

std::optional<std::string> drop_ogg_headers(std::string& held, std::string_view piece) {
    held.append(piece);
    constexpr std::size_t head = 27; // "OggS", version, type, granule, serial, sequence, CRC, count
    while (true) {
        if (held.size() < head) {
            return std::nullopt;
        }
        if (held.compare(0, 4, "OggS") != 0) {
            break; // not a page: passed on as it is
        }
        const auto segments = static_cast<unsigned char>(held[26]);
        if (held.size() < head + segments) {
            return std::nullopt;
        }
        std::size_t length = head + segments;
        for (std::size_t i = 0; i < segments; ++i) {
            length += static_cast<unsigned char>(held[head + i]);
        }
        if (held.size() < length) {
            return std::nullopt;
        }
        bool untimed = true;
        for (std::size_t i = 6; i < 14; ++i) {
            untimed = untimed && held[i] == 0;
        }
        if (!untimed) {
            break;
        }
        held.erase(0, length);
    }
    std::string kept = std::move(held);
    held.clear();
    return kept;
}

namespace {

// Starts the command (its output still to add) writing to a pipe under the permits, and answers
// its output as described at `stream_transcode`.
http::Response start_live(media::MediaTools& service, const fs::path& input, Command command,
                          json::TranscodeFormat format, std::string_view content_type,
                          TranscodePermits permits_held, std::uint64_t offset_ms,
                          std::optional<LiveTee> tee, std::optional<LiveLength> length) {
    std::optional<TranscodePermits> permits(std::move(permits_held));
    command.args.push_back("pipe:1");
    std::optional<util::OwnedChild> child;
    try {
        child.emplace(
            util::ChildProcess::spawn(command.program, command.args, util::Output::Capture));
    } catch (const util::SpawnError& e) {
        util::log_error(live_log_target, "failed to spawn ffmpeg",
                        {{"error", std::string_view(e.what())}});
        throw MediaError(MediaError::Kind::Internal);
    }
    Descriptor output((*child)->take_stdout());
    int ends[2] = {-1, -1};
    if (output.get() < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        throw MediaError(MediaError::Kind::Internal);
    }
    Descriptor body(ends[1]);
    auto pipe = std::make_shared<http::PipeBody>(
        ends[0], length ? std::optional<std::uint64_t>(length->length) : std::nullopt);
    // The pipe holds the chunks that may wait for the client; the pump never blocks on it.
    ::fcntl(body.get(), F_SETPIPE_SZ, static_cast<int>(live_chunk * live_chunks_ahead));
    ::fcntl(body.get(), F_SETFL, ::fcntl(body.get(), F_GETFL) | O_NONBLOCK);

    ++service.active;
    auto live = std::make_shared<Live>(
        Live{std::move(*child),
             std::move(output),
             std::move(body),
             pipe,
             std::move(*permits),
             std::move(tee),
             input,
             format,
             length ? length->skip : 0,
             length ? std::optional<std::uint64_t>(length->length) : std::nullopt,
             length ? length->entry_length : std::nullopt,
             0,
             format == json::TranscodeFormat::Opus && length && length->shaping.continuation &&
                 offset_ms > 0,
             {},
             length && length->to_end});
    if (!service.tasks.run([&service, live] { pump_output(service, *live); })) {
        --service.active;
        throw MediaError(MediaError::Kind::Internal);
    }
    http::Response response = http::pipe_response(200, std::move(pipe));
    response.headers.add("content-type", std::string(content_type));
    if (length) {
        response.headers.add("content-length", std::to_string(length->length));
    }
    response.headers.add("cache-control", std::string(media::no_store));
    response.headers.add("accept-ranges", length ? "bytes" : "none");
    return response;
}

} // namespace

http::Response stream_transcode(media::MediaTools& service, const fs::path& input,
                                json::TranscodeFormat format, std::uint32_t bitrate_kbps,
                                std::optional<std::int32_t> gain, std::uint64_t offset_ms,
                                const util::Uuid& account, std::optional<LiveTee> tee,
                                std::optional<LiveLength> length) {
    auto permits = acquire_permits(service.transcode_permits, *service.user_permits, account,
                                   length ? length->grace : std::chrono::milliseconds(0));
    if (!permits) {
        throw MediaError(MediaError::Kind::Busy);
    }
    Command command = ffmpeg_args(service.ffmpeg_path, input, format, bitrate_kbps, gain, offset_ms,
                                  length ? length->shaping : Shaping{});
    return start_live(service, input, std::move(command), format, format_content_type(format),
                      std::move(*permits), offset_ms, std::move(tee), std::move(length));
}

http::Response stream_copy(media::MediaTools& service, const fs::path& input,
                           const CopyTarget& target, std::uint64_t offset_ms,
                           const util::Uuid& account) {
    auto permits = acquire_permits(service.transcode_permits, *service.user_permits, account,
                                   std::chrono::milliseconds(0));
    if (!permits) {
        throw MediaError(MediaError::Kind::Busy);
    }
    // `Raw` only names the padding of an announced length, which a copy never has.
    return start_live(service, input, copy_args(service.ffmpeg_path, input, target, offset_ms),
                      json::TranscodeFormat::Raw, target.content_type, std::move(*permits),
                      offset_ms, std::nullopt, std::nullopt);
}

} // namespace tarnwick::media
