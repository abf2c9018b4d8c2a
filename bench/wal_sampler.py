#!/usr/bin/python3
# Samples a database's write-ahead log every 10 ms until it gets SIGTERM or SIGINT, then prints
# the largest log seen, as a file and as frames in use (the last frame of the log index's header
# times the frame's size), and when each was seen. Used by the benchmarks that watch the log's
# bound (bench/scan_library.sh):
#
#     /usr/bin/python3 bench/wal_sampler.py path/to/tarnwick.db [label] &
#     ... the work ...
#     kill -TERM $! && wait $!
import os, signal, struct, sys, time

db = sys.argv[1]
label = sys.argv[2] if len(sys.argv) > 2 else "log"
stop = [False]
def on_signal(*_):
    stop[0] = True
signal.signal(signal.SIGTERM, on_signal)
signal.signal(signal.SIGINT, on_signal)

def log_index():
    # The first copy of the log index's header: the page size at 14, the last frame at 16.
    try:
        with open(db + "-shm", "rb") as shm:
            header = shm.read(48)
    except OSError:
        return 0
    if len(header) < 48:
        return 0
    page = struct.unpack_from("<H", header, 14)[0]
    page = 65536 if page == 1 else page
    return struct.unpack_from("<I", header, 16)[0] * (page + 24)

def log_file():
    try:
        return os.path.getsize(db + "-wal")
    except OSError:
        return 0

start = time.monotonic()
largest = {"file": (0, 0.0), "in use": (0, 0.0)}
samples = 0
while not stop[0]:
    now = time.monotonic() - start
    for name, size in (("file", log_file()), ("in use", log_index())):
        if size > largest[name][0]:
            largest[name] = (size, now)
    samples += 1
    time.sleep(0.01)
print(f"{label}: largest log file {largest['file'][0] / 2 ** 20:.1f} MB "
      f"(at {largest['file'][1]:.1f} s); largest log in use {largest['in use'][0] / 2 ** 20:.1f} MB "
      f"(at {largest['in use'][1]:.1f} s); {samples} samples over {time.monotonic() - start:.1f} s",
      flush=True)
