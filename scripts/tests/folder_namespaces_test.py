#!/usr/bin/env python3
"""Cases of scripts/folder-namespaces over small trees made for each case:
a file that declares outside its folder's namespace is found, with its
line, under each of the rules the options give (a folder of families, a
folder that speaks another namespace, the top folder's own modules), and
what declares nothing (declarations ahead, instantiations, the assembler's
symbols) passes."""

import pathlib
import subprocess
import sys
import tempfile

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "folder-namespaces"

PAGES = ["--root-modules", "--families", "pages", "--speaks", "pages/accounts=lib::accounts", "--speaks",
         "accounts=lib::accounts"]

# Each case: the options, the files of a library "lib" as path -> text, the
# exit status, and the lines the output must hold.
CASES = [
    (
        "each folder in its own namespace, nested ones too",
        [],
        {"a/a.hpp": "namespace lib::a { void f(); }\n",
         "a/deep/b.cpp": "namespace lib::a::detail { void g() {} }\n",
         "a/c.cpp": "namespace { void h() {} }\nnamespace lib::b { class Ahead; }\n"},
        0,
        ["lib: 0 files outside their folder's namespace"],
    ),
    (
        "a folder declaring in another folder's namespace",
        [],
        {"a/a.hpp": "\n\nnamespace lib::b {\nvoid f();\n}\n", "b/b.hpp": "namespace lib::b { void g(); }\n"},
        1,
        ["lib/a/a.hpp:3: declares in lib::b; its folder's namespace allows only lib::a",
         "lib: 1 files outside their folder's namespace"],
    ),
    (
        "a family declaring in a sibling family's namespace",
        PAGES,
        {"pages/rail/rail.hpp": "namespace lib::pages::rail { void f(); }\n",
         "pages/session/session.hpp": "namespace lib::pages::session_head { void g(); }\n",
         "pages/session_head/head.hpp": "namespace lib::pages::session_head { void h(); }\n",
         "accounts.hpp": "namespace lib::accounts { void a(); }\n",
         "pages/accounts/cards.hpp": "namespace lib::accounts { void c(); }\n"},
        1,
        ["lib/pages/session/session.hpp:1: declares in lib::pages::session_head; its folder's namespace allows only "
         "lib::pages::session",
         "lib: 1 files outside their folder's namespace"],
    ),
    (
        "a family speaking the pages' common namespace, and another family's exception",
        PAGES,
        {"pages/rail/rail.hpp": "namespace lib::pages { void f(); }\n",
         "pages/usage/usage.hpp": "namespace lib::accounts { void u(); }\n",
         "pages/accounts/cards.hpp": "namespace lib::pages::accounts { void c(); }\n",
         "accounts.hpp": "namespace lib::accounts { void a(); }\n"},
        1,
        ["lib/pages/rail/rail.hpp:1: declares in lib::pages; its folder's namespace allows only lib::pages::rail",
         "lib/pages/usage/usage.hpp:1: declares in lib::accounts; its folder's namespace allows only "
         "lib::pages::usage",
         "lib/pages/accounts/cards.hpp:1: declares in lib::pages::accounts; its folder's namespace allows only "
         "lib::accounts",
         "lib: 3 files outside their folder's namespace"],
    ),
    (
        "the top folder's modules keep out of the folders' namespaces",
        PAGES + ["--speaks", "events=lib::events"],
        {"base.hpp": "namespace lib::base { void f(); }\nnamespace lib { struct Answer {}; }\n",
         "layout.cpp": "namespace lib::pages::rail { void g() {} }\n",
         "brand.cpp": "namespace lib::accounts { void b() {} }\n",
         "pages/rail/rail.hpp": "namespace lib::pages::rail { void g(); }\n",
         "events.hpp": "namespace lib::events { void e(); }\n",
         "pages/accounts/cards.hpp": "namespace lib::accounts { void c(); }\n",
         "accounts.hpp": "namespace lib::accounts { void a(); }\n"},
        1,
        ["lib/layout.cpp:1: declares in lib::pages::rail; its folder's namespace allows only lib outside its "
         "folders' namespaces",
         "lib/brand.cpp:1: declares in lib::accounts; its folder's namespace allows only lib outside its folders' "
         "namespaces",
         "lib: 2 files outside their folder's namespace"],
    ),
    (
        "without --root-modules a top header only gathers",
        [],
        {"a.hpp": '#include "lib/a/a.hpp"\n', "b.hpp": "namespace lib { void f(); }\n"},
        1,
        ["lib/b.hpp:1: declares in lib; its folder's namespace allows nothing (it gathers a folder)",
         "lib: 1 files outside their folder's namespace"],
    ),
    (
        "a prefixed character literal of a brace does not close the block",
        [],
        {"a/a.cpp": "namespace lib::a {\nchar32_t close = U'}';\nchar open = u8'{';\nlong n = 1'000;\n"
                    "namespace inner {\nvoid f() {}\n}\n}\n"},
        0,
        ["lib: 0 files outside their folder's namespace"],
    ),
    (
        "instantiations and the assembler's symbols declare nothing; a global function does",
        [],
        {"a/a.hpp": "namespace lib::a { struct Frame {}; }\nextern template class other::Channel<lib::a::Frame>;\n",
         "a/a.cpp": "template class other::Channel<lib::a::Frame>;\nextern \"C\" {\nextern const char table[];\n}\n",
         "b/b.cpp": "namespace lib::b { void f() {} }\nvoid stray() {}\n"},
        1,
        ["lib/b/b.cpp: declares in the global namespace; its folder's namespace allows only lib::b",
         "lib: 1 files outside their folder's namespace"],
    ),
    (
        "an option naming what is not there",
        ["--families", "pages", "--speaks", "gone=lib::gone"],
        {"pages/rail/rail.hpp": "namespace lib::pages::rail { void f(); }\n"},
        2,
        [],
    ),
]


def run(options, files):
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch) / "lib"
        for name, text in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(SCRIPT), *options, str(root)], capture_output=True, text=True,
                              cwd=scratch)
        # The output names the root as given, a path under the scratch folder.
        return done.returncode, (done.stdout + done.stderr).replace(str(root), "lib")


def main():
    failed = 0
    for name, options, files, status, lines in CASES:
        got_status, out = run(options, files)
        missing = [line for line in lines if line not in out.splitlines()]
        if got_status != status or missing:
            failed += 1
            print(f"FAIL {name}: exit {got_status} (want {status}); missing {missing}\n{out}")
        else:
            print(f"ok   {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
