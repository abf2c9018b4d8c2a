#pragma once

#include <chrono>

namespace tarnwick::storage {

class Database;

// Between two batches of a long deletion, with no write lock held: `between_batches`, and when
// the log could not start over (the checkpointer, which copies it back beside the batches, is
// behind: a busy disk), a pause as long as the batch that `began` then took, a second at most, so
// that the copy gains on the deletion and the log stays near its restart length: batches that
// kept coming grew it to 720 MB on a loaded machine, and a writer beside them then waited a minute
// for the copy.
void after_batch(const Database& db, std::chrono::steady_clock::time_point began);

} // namespace tarnwick::storage
