// The main of a fuzz target built without libFuzzer: runs the target once on every file of the
// folders it is given, in name order, so that `make test` replays each target's seed corpus and
// the crashes saved from earlier runs (a fault the target meets aborts the run, as under the
// fuzzer; one it throws fails it).
//
//     fuzz_replay_<name> <seed folder> [<saved crashes folder>]
//
// The seed folder must hold at least one input; the crashes folder is read when it exists.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// Far more than any input the fuzzer writes (4 KiB unless told otherwise).
constexpr std::uintmax_t kLargestInput = 64 * 1024 * 1024;

std::vector<fs::path> inputs_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
            out.push_back(entry.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <seed folder> [<saved crashes folder>]\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    try {
        inputs = inputs_in(argv[1]);
        if (inputs.empty()) {
            std::fprintf(stderr, "%s: no seed inputs in %s\n", argv[0], argv[1]);
            return 1;
        }
        std::error_code ec;
        if (argc == 3 && fs::is_directory(argv[2], ec)) {
            const auto crashes = inputs_in(argv[2]);
            inputs.insert(inputs.end(), crashes.begin(), crashes.end());
        }
    } catch (const fs::filesystem_error& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    for (const fs::path& input : inputs) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(input, ec);
        if (ec || size > kLargestInput) {
            std::fprintf(stderr, "%s: unreadable or larger than %ju bytes\n", input.c_str(),
                         kLargestInput);
            return 1;
        }
        std::ifstream in(input, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], input.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s (%zu bytes)\n", input.c_str(), bytes.size());
        try {
            // A copy of its own, as libFuzzer gives: reads past the end are the sanitizers' to see.
            const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
            LLVMFuzzerTestOneInput(data.data(), data.size());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: the target let an exception escape: %s\n", input.c_str(),
                         e.what());
            return 1;
        } catch (...) {
            std::fprintf(stderr, "%s: the target let an exception escape\n", input.c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
    return 0;
}
