#pragma once

#include <optional>
#include <string>
#include <string_view>

// The end-to-end tests talk to the server with curl command lines (run_shell): over a run they
// start well over a thousand curl processes, each about 11 ms of CPU to load its libraries for
// a request that takes a fraction of that. A command line of the few options those tests use is
// run here instead, through the same libcurl the tool is built on, with the tool's user agent:
// the server sees the same request and the test reads the same output (standard output, the
// files of -o, -D and -c). Anything else (another option, a shell word that a shell would
// expand or redirect, a URL curl would glob) is left to the tool.
namespace tarnwick::e2e {

// The standard output of the curl command line, or nothing when it is one this does not run.
std::optional<std::string> curl_in_process(std::string_view command);

} // namespace tarnwick::e2e
