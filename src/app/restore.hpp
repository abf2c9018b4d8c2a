#pragma once

#include "config/config.hpp"

#include <filesystem>
#include <ostream>

// `database restore`: puts a backup bundle (a folder holding `tarnwick.db` and `instance.key`)
// in place of the data folder's pair. It runs before anything opens the database, alone on the
// folder, and never deletes: the pair it replaces, with the write-ahead files of a server that
// was killed, ends up in a "pre-restore-<ms>" folder.
namespace tarnwick::app {

// Checks the bundle, stages a private copy beside the live pair, checks the copy, then moves
// the live files aside and the staged pair into place. Prints "Backup restored; previous files
// are recoverable from {}" on `out` and answers that folder. Throws StartError; failures after
// the staged copy is checked are not undone.
std::filesystem::path restore_backup(const config::Config& config,
                                     const std::filesystem::path& bundle, std::ostream& out);

} // namespace tarnwick::app
