#include "cli/library.hpp"

#include "cli/args.hpp"

namespace tarnwick::cli {

void define_library_group(CommandDef&) {}

LibraryCommand read_library_command(std::string_view sub_name, const Matches&) {
    unknown_subcommand(sub_name);
}

void run_library(const LibraryCommand&, const services::AppState&, std::ostream&) {
    throw StartError("library is not available yet");
}

} // namespace tarnwick::cli
