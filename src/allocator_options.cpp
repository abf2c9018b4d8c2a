// jemalloc's options as the program sets them, read by jemalloc itself at its first allocation
// (before main). Compiled into the server executable only, and only where it links jemalloc.
//
// The background thread purges freed pages on jemalloc's decay schedule while the server is
// idle. Without it, purging happens only inside later allocations, so what a burst of requests
// freed stays resident for as long as nothing allocates, which for an idle server is for good.
// A MALLOC_CONF in the environment is read after these and can still change them.
extern "C" {
// NOLINTNEXTLINE(readability-identifier-naming): the name jemalloc looks for
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true";
}
