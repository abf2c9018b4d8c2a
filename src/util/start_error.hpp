#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::util {

// The error of start-up, boot and the command line: a message and a chain of underlying causes,
// printed by the process entry as the error report.
class StartError : public std::runtime_error {
public:
    explicit StartError(std::string message, std::vector<std::string> causes = {});

    // Wraps a lower-layer error: its text becomes the message; a nested StartError keeps its
    // causes, and an exception nested with std::throw_with_nested adds its text as a cause.
    static StartError wrap(const std::exception& error);
    // A context message over a lower-layer error, which becomes the first cause.
    static StartError with_context(std::string message, const std::exception& cause);

    const std::string& message() const noexcept { return message_; }
    const std::vector<std::string>& causes() const noexcept { return causes_; }

    // "Error: {message}", then, when there are causes, a blank line, "Caused by:" and one cause
    // per line: indented four spaces when alone, numbered from 0 (right-aligned in five columns,
    // then ": ") when there are two or more. Ends with a line feed.
    std::string report() const;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

// Runs `step` and answers what it answers; a failure that is not a StartError already leaves as
// one (`StartError::wrap`), so a step of start-up or of a command reports in the one form.
template <typename Step>
decltype(auto) as_start_error(Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const StartError&) {
        throw;
    } catch (const std::exception& error) {
        throw StartError::wrap(error);
    }
}

} // namespace tarnwick::util
