#!/usr/bin/python3
"""Runs scripts/check-layering over tiny trees: each planted break is named by file, line and
rule, and a tree that keeps the rules (with the look-alikes that are no break) passes."""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                       "check-layering")

CMAKE = textwrap.dedent("""\
    # tarnwick_module(api) in a comment is no module
    tarnwick_module(util)
    tarnwick_module(storage)
    tarnwick_module(http)
    tarnwick_module(services)
    tarnwick_module(app EXTRA_DIRS cli)
    """)

# A tree that keeps every rule, with what must not be taken for a break.
CLEAN = {
    "CMakeLists.txt": CMAKE,
    "core/tags.hpp": """\
        #pragma once
        #include <string>
        namespace tarnwick::core::tags {
        std::string read();
        }
        """,
    "src/util/clock.hpp": """\
        #pragma once
        #include "core/tags.hpp"
        namespace tarnwick::util {
        long now();
        }
        """,
    "src/storage/database.hpp": """\
        #pragma once
        #include "util/clock.hpp"
        #include "generated_by_cmake.hpp"
        #include "tarnwick/build_info.hpp"
        namespace tarnwick {
        namespace storage {
        class Database {};
        }
        }
        """,
    "src/storage/rows/track_rows.hpp": """\
        #pragma once
        #include "../database.hpp"
        #include "track_columns.hpp"
        namespace tarnwick::storage::rows {}
        """,
    "src/storage/rows/track_columns.hpp": "#pragma once\n",
    "src/services/playlists/smart_rules.hpp": """\
        #pragma once
        namespace tarnwick::services::accounts {
        class Account;
        }
        namespace tarnwick::services {
        class Registry;
        namespace playlists {
        struct Rule {};
        }
        }
        """,
    "src/http/server.cpp": """\
        #include <boost/asio.hpp>
        #include <boost/beast/http.hpp>
        #include "storage/database.hpp"
        namespace tarnwick::http {
        void run() {}
        }
        """,
    "src/services/playlists/playlists.cpp": """\
        #include "http/server.hpp"
        // #include "app/boot.hpp" and namespace tarnwick::app { are only words here
        /* #include <boost/asio.hpp>
           namespace tarnwick::cli { int x; } */
        namespace fs = std::filesystem;
        namespace tarnwick::storage {
        class Database;
        class Connection;
        enum class Mode : std::uint8_t;
        template <typename T> struct Row;
        }
        namespace tarnwick::services::playlists {
        namespace store = tarnwick::storage;
        using namespace std::literals;
        namespace {
        const char* sql = R"sql(SELECT "id" FROM t;
        namespace tarnwick::app { int y; }
        #include "app/boot.hpp")sql";
        const char* text = "namespace tarnwick::cli {";
        const char quote = '"';
        const int big = 1'000'000;
        }
        struct Entry {
            int position{0};
        };
        }
        namespace std {
        template <> struct hash<int>;
        }
        #define TW_FLAG(name) \\
            namespace tarnwick::app { bool name = true; }
        """,
    "src/app/boot.cpp": """\
        #include "cli/run.hpp"
        #include "services/playlists/playlists.hpp"
        namespace tarnwick::app {
        void boot();
        }
        """,
    "src/cli/run.cpp": """\
        #include "app/boot.hpp"
        namespace tarnwick::cli {
        int run();
        }
        """,
    "src/main.cpp": """\
        #include "app/boot.hpp"
        int main() { return 0; }
        """,
}

# Each planted break: the files added to (or replacing those of) the clean tree, and the
# findings expected as (path, line, rule).
BREAKS = [
    ("include up the order", {
        "src/storage/pool.cpp": """\
            #include "util/clock.hpp"
            #include "services/playlists/playlists.hpp"
            """,
    }, {("src/storage/pool.cpp", 2, "include")}),
    ("include up the order, beside the file", {
        "src/util/text.cpp": """\
            #include "../http/server.hpp"
            """,
        "src/http/server.hpp": "#pragma once\n",
    }, {("src/util/text.cpp", 1, "include")}),
    ("core includes src", {
        "core/names.cpp": """\
            #include "core/tags.hpp"

            #  include "util/clock.hpp"
            """,
    }, {("core/names.cpp", 3, "include")}),
    ("Asio outside src/http", {
        "src/services/sync.cpp": """\
            #include <string>
            #include <boost/asio/io_context.hpp>
            """,
    }, {("src/services/sync.cpp", 2, "beast")}),
    ("Beast outside src/http, and in core", {
        "src/app/serve.cpp": '#include <boost/beast.hpp>\n',
        "core/fetch.cpp": '\n#include "boost/beast/http/read.hpp"\n',
    }, {("src/app/serve.cpp", 1, "beast"), ("core/fetch.cpp", 2, "beast")}),
    ("Boost.JSON outside its places", {
        "src/http/answer.cpp": '#include <string>\n#include <boost/json/object.hpp>\n',
        "src/storage/rows.cpp": '#include "boost/json.hpp"\n',
        "src/services/payload.cpp": '#include <boost/json/parse.hpp>\n',
        "src/util/boost_json.cpp": '#include <boost/json/src.hpp>\n',
    }, {("src/http/answer.cpp", 2, "json"), ("src/storage/rows.cpp", 1, "json")}),
    ("a module opens another's namespace", {
        "src/services/accounts.cpp": """\
            #include "storage/database.hpp"
            namespace tarnwick::services {
            void a();
            }
            namespace tarnwick::http {
            void reopened();
            }
            """,
    }, {("src/services/accounts.cpp", 6, "namespace")}),
    ("a nested opening of a namespace of no module", {
        "src/http/message.hpp": """\
            #pragma once
            namespace tarnwick {
            namespace access {
            struct Caller {};
            }
            }
            """,
    }, {("src/http/message.hpp", 3, "namespace")}),
    ("a declaration in the bare namespace", {
        "src/util/requests.hpp": """\
            #pragma once
            namespace tarnwick {
            namespace util {}

            struct LoginRequest {
                int x;
            };
            }
            """,
    }, {("src/util/requests.hpp", 5, "namespace")}),
    ("core outside tarnwick::core", {
        "core/artwork.hpp": """\
            namespace tarnwick::artwork::thumbnails {
            int size();
            }
            """,
    }, {("core/artwork.hpp", 1, "namespace")}),
    ("src/cli opens the app module's name", {
        "src/cli/args.cpp": "namespace tarnwick::app { int parse(); }\n",
    }, {("src/cli/args.cpp", 1, "namespace")}),
    ("a break beside a number with digit separators", {
        "src/util/sizes.cpp": "namespace tarnwick::util { int big = 1'000; } "
                              "namespace tarnwick::http { int x; }\n",
    }, {("src/util/sizes.cpp", 1, "namespace")}),
    ("a folder that is no module", {
        "src/extras/thing.cpp": "int thing;\n",
    }, {("src/extras/thing.cpp", 1, "include")}),
]

# Namespaces against the folder: a file under src/A/B/ defines in tarnwick::A::B exactly.
FOLDER_BREAKS = [
    ("a per-file namespace below the folder's", {
        "src/storage/rows/album_rows.cpp": """\
            namespace tarnwick::storage::rows::albums {
            int decode();
            }
            """,
    }, {("src/storage/rows/album_rows.cpp", 2, "namespace")}),
    ("a detail namespace nested in the folder's", {
        "src/util/pool.hpp": """\
            #pragma once
            namespace tarnwick::util {
            int size();
            namespace detail {

            inline int spare = 1;
            }
            }
            """,
    }, {("src/util/pool.hpp", 6, "namespace")}),
    ("the module's namespace from a sub-folder", {
        "src/storage/rows/play_rows.cpp": """\
            namespace tarnwick::storage {
            class Database;
            int play_rows();
            }
            """,
    }, {("src/storage/rows/play_rows.cpp", 3, "namespace")}),
    ("a sibling folder's namespace opened to define", {
        "src/services/playlists/smart.cpp": """\
            namespace tarnwick::services::accounts {
            struct Account;
            struct Owner {};
            }
            """,
    }, {("src/services/playlists/smart.cpp", 3, "namespace")}),
    ("helpers in an anonymous namespace of a deeper one", {
        "src/http/router.cpp": """\
            namespace tarnwick::http::routing {
            namespace {
            int helper() { return 1; }
            }
            }
            """,
    }, {("src/http/router.cpp", 2, "namespace")}),
    ("src/cli below its own name", {
        "src/cli/key.cpp": "namespace tarnwick::cli::key { int run(); }\n",
    }, {("src/cli/key.cpp", 1, "namespace")}),
]

FINDING = re.compile(r"^(\S+):(\d+): \[(\w+)\] .+$")


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))


def run_checker(root, *args):
    done = subprocess.run([sys.executable, CHECKER, "--root", root, *args],
                          capture_output=True, text=True, timeout=60)
    findings = set()
    for line in done.stdout.splitlines():
        match = FINDING.match(line)
        if match is None:
            raise AssertionError(f"a finding without file and line: {line!r}")
        findings.add((match.group(1), int(match.group(2)), match.group(3)))
    return done.returncode, findings, done.stdout + done.stderr


class CheckLayeringTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, CLEAN)
            code, findings, out = run_checker(root)
            self.assertEqual((code, findings), (0, set()), out)

    def test_each_planted_break_is_named(self):
        for name, files, expected in BREAKS:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**CLEAN, **files})
                code, findings, out = run_checker(root)
                self.assertEqual(code, 1, out)
                self.assertEqual(findings, expected, out)

    def test_each_namespace_off_the_folder_is_named(self):
        for name, files, expected in FOLDER_BREAKS:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**CLEAN, **files})
                code, findings, out = run_checker(root)
                self.assertEqual((code, findings), (1, expected), out)

    def test_loose_folder_keeps_the_module_rule(self):
        # Below a --loose folder any depth of the module's namespace is fine; the folder's
        # siblings and the modules' borders are held as before.
        files = {**CLEAN,
                 "src/services/playlists/smart.cpp":
                     "namespace tarnwick::services::playlists::smart { int rank(); }\n",
                 "src/services/playlists/rules/match.cpp":
                     "namespace tarnwick::services { int match(); }\n",
                 "src/services/playlists/rules/reach.cpp":
                     "namespace tarnwick::http { int reach(); }\n",
                 "src/services/accounts/login.cpp":
                     "namespace tarnwick::services::accounts::login { int check(); }\n"}
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            code, findings, out = run_checker(root)
            self.assertEqual(code, 1, out)
            self.assertEqual({path for path, _, _ in findings},
                             {"src/services/playlists/smart.cpp",
                              "src/services/playlists/rules/match.cpp",
                              "src/services/playlists/rules/reach.cpp",
                              "src/services/accounts/login.cpp"}, out)
            for given in ("services/playlists", "src/services/playlists/"):
                code, findings, out = run_checker(root, "--loose", given)
                self.assertEqual((code, findings),
                                 (1, {("src/services/playlists/rules/reach.cpp", 1, "namespace"),
                                      ("src/services/accounts/login.cpp", 1, "namespace")}), out)
            code, findings, out = run_checker(root, "--loose", "services/playlists",
                                              "--loose", "services/accounts",
                                              "--skip", "include")
            self.assertEqual(findings, {("src/services/playlists/rules/reach.cpp", 1,
                                         "namespace")}, out)
            # A folder name is a whole path piece: services/play loosens nothing.
            code, findings, out = run_checker(root, "--loose", "services/play")
            self.assertIn(("src/services/playlists/smart.cpp", 1, "namespace"), findings, out)
            code, _, out = run_checker(root, "--loose", "../x")
            self.assertEqual(code, 2, out)

    def test_order_is_read_from_cmake(self):
        # The same include is a break or not by the order of the tarnwick_module calls alone.
        files = {**CLEAN, "src/util/late.cpp": '#include "storage/database.hpp"\n'}
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            code, findings, out = run_checker(root)
            self.assertIn(("src/util/late.cpp", 1, "include"), findings, out)
        # Swapped, the same include is fine and the one storage makes of util goes up.
        files["CMakeLists.txt"] = CMAKE.replace("tarnwick_module(util)\ntarnwick_module(storage)",
                                                "tarnwick_module(storage)\ntarnwick_module(util)")
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            code, findings, out = run_checker(root)
            self.assertEqual((code, findings), (1, {("src/storage/database.hpp", 2, "include")}),
                             out)

    def test_skipped_rule_is_not_checked(self):
        files = {**CLEAN,
                 "src/util/foreign.cpp": "namespace tarnwick::http { int x; }\n",
                 "src/util/up.cpp": '#include "app/boot.hpp"\n'}
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            code, findings, out = run_checker(root, "--skip", "namespace")
            self.assertEqual((code, findings), (1, {("src/util/up.cpp", 1, "include")}), out)
            code, findings, out = run_checker(root, "--skip", "namespace", "--skip", "include")
            self.assertEqual((code, findings), (0, set()), out)

    def test_folder_may_own_another_name(self):
        # With storage owning tarnwick::database, that name is storage's and its own name
        # is no module's.
        files = {**CLEAN,
                 "src/storage/pool.cpp": "namespace tarnwick::database { int pool; }\n",
                 "src/storage/old.cpp": "namespace tarnwick::storage { int old; }\n",
                 "src/http/conn.cpp": "namespace tarnwick::database { int taken; }\n",
                 "src/http/ahead.hpp": "namespace tarnwick::database { class Database; }\n"}
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            code, findings, out = run_checker(root, "--namespace", "storage=database")
            self.assertEqual(code, 1, out)
            self.assertEqual(findings, {("src/storage/old.cpp", 1, "namespace"),
                                        ("src/storage/database.hpp", 6, "namespace"),
                                        ("src/storage/rows/track_rows.hpp", 4, "namespace"),
                                        ("src/services/playlists/playlists.cpp", 6, "namespace"),
                                        ("src/http/conn.cpp", 1, "namespace")}, out)

    def test_tree_without_modules_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**CLEAN, "CMakeLists.txt": "project(x)\n"})
            code, _, out = run_checker(root)
            self.assertNotEqual(code, 0, out)
            self.assertIn("tarnwick_module", out)


if __name__ == "__main__":
    unittest.main()
