# Sourced by the media benchmarks: a server over a one-track library in "$work/music", signed in.
# The caller sets `binary`, `work`, `port` and `base`, and may set `server_env` (more
# NAME=value settings, separated by spaces) and `server_launcher` (a command that starts the
# server by exec, such as `taskset -c 0-3`) and `start_seconds` (how long the server may take to
# be ready, 30 s unless set); `serve_library` then leaves the server running
# with `server_pid`, the track's id in `track` and an access token in `token`.

# Stops with a message unless every named tool is on PATH.
require_tools() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "$tool is not installed (run scripts/install-deps)" >&2
            exit 1
        fi
    done
}

# A fresh `work` folder, removed on exit with the server stopped, and a loopback `port` and `base`.
bench_workspace() {
    work=$(mktemp -d)
    server_pid=""
    trap bench_cleanup EXIT INT TERM
    port=$(( 20000 + $$ % 20000 ))
    base="http://127.0.0.1:$port"
}

bench_cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}

start_server() {
    # shellcheck disable=SC2086
    ${server_launcher:-} env TARNWICK_DATA_DIR="$work/data" TARNWICK_BIND="127.0.0.1:$port" \
        TARNWICK_UPDATE_CHECK=off TARNWICK_LOG=warn ${server_env:-} "$binary" \
        >"$work/server.log" 2>&1 &
    server_pid=$!
    for _ in $(seq $((${start_seconds:-30} * 10))); do
        curl -fsS "$base/ready" -o /dev/null 2>/dev/null && return 0
        sleep 0.1
    done
    echo "the server did not start; its log:" >&2
    cat "$work/server.log" >&2
    exit 1
}

stop_server() {
    kill "$server_pid"
    wait "$server_pid" || true
    server_pid=""
}

# The account "bench" made by setup on a running server; its id in `account`.
set_up_account() {
    setup_token=$(cat "$work/data/setup-token")
    account=$(curl -fsS -H "Origin: $base" -H 'content-type: application/json' \
        -d "{\"username\":\"bench\",\"password\":\"bench password 1\",\"setup_token\":\"$setup_token\"}" \
        "$base/api/v2/setup" | sed -E 's/.*"user_id":"([^"]+)".*/\1/')
}

# An access token of "bench" in `token`.
sign_in() {
    token=$(curl -fsS -H 'content-type: application/json' \
        -d '{"username":"bench","password":"bench password 1","device_name":"bench"}' \
        "$base/api/v2/auth/login" | sed -E 's/.*"access_token":"([^"]+)".*/\1/')
}

serve_library() { # [tracks the folder holds, 1 unless given]
    expected=${1:-1}
    start_server
    set_up_account
    stop_server
    library=11111111-1111-4111-8111-111111111111
    sqlite3 "$work/data/tarnwick.db" "INSERT INTO library (id, owner_user_id, name, root_path, \
visibility, created_at, updated_at) VALUES ('$library', '$account', 'bench', '$work/music', \
'private', 0, 0); INSERT INTO library_member (library_id, user_id, role, created_at) VALUES \
('$library', '$account', 'owner', 0);"
    start_server
    for _ in $(seq $((600 + expected / 5))); do
        [ "$(sqlite3 "$work/data/tarnwick.db" "SELECT COUNT(*) FROM track")" = "$expected" ] && break
        sleep 0.1
    done
    track=$(sqlite3 "$work/data/tarnwick.db" "SELECT id FROM track LIMIT 1")
    sign_in
}
