#pragma once

// SQLite writes each frame of a commit to the log in two calls, its 24-byte header and then its
// page: a deletion batch's commit of 7,000 pages made 14,000 write calls, and each call had the
// kernel look up, lock and mark the one or two page-cache pages it touched (a header shares its
// page with the frame's data), so that a purge's thread spent an eighth of its processor time in
// them. The file layer registered here is the system's own, except that the writes to a log
// (`-wal`) file that follow each other in the file are gathered in memory and handed to the
// system 124 KiB at a time. What is gathered reaches the file before anything else is done
// with it (a read, a sync, a size, a truncation, a lock, a close), a write elsewhere in the
// file, and at the latest with the page of the commit's last frame (the one whose header carries
// the database's size): before SQLite publishes the commit to readers in the shared index, so
// that no reader, of this process or another, looks for a frame that is not in the file yet. A
// gathered write that fails fails the call that hands it over, which is the commit's last write
// or a later call of the same transaction: the transaction then fails as if that write had.
// Once a megabyte has been written to a log or database file, the layer also asks the kernel to
// start writing it to the disk, so that the sync before or after a copy back waits for little.

namespace tarnwick::storage {

// The name of the file layer (SQLite's "VFS") registered as the process's default.
inline constexpr const char* kGatheringFileLayer = "tarnwick-gathered-log";

// Registers the file layer as SQLite's default, once (later calls do nothing); answers whether
// it is registered. Connections opened before keep the layer they were opened with.
bool gather_log_writes() noexcept;

// How many write calls the layer has handed to the system for log files, how many it was given,
// and how often it asked the kernel to start writing a log or database file to the disk ahead of
// its sync (tests).
struct LogWriteCounts {
    unsigned long long given = 0;
    unsigned long long handed = 0;
    unsigned long long writebacks_started = 0;
};
LogWriteCounts log_write_counts() noexcept;

} // namespace tarnwick::storage
