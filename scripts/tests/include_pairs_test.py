#!/usr/bin/env python3
"""Cases of scripts/include-pairs over small trees made for each case: a
loop of folders of any length is found, with a witness for every step, and
a tree whose folders include one way only passes."""

import pathlib
import subprocess
import sys
import tempfile

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "include-pairs"

# Each case: the files of a library "lib" as path -> the headers it
# includes, the exit status, and the lines the output must hold.
CASES = [
    (
        "folders that include one way only",
        {"a/a.hpp": ["b/b.hpp"], "b/b.hpp": ["c/c.hpp"], "c/c.hpp": []},
        0,
        ["lib: 0 folder loops"],
    ),
    (
        "two folders both ways",
        {"a/a.hpp": ["b/b.hpp"], "b/b.hpp": ["a/a.hpp"]},
        1,
        ["lib: loop of a, b", "a -> b  (a/a.hpp -> lib/b/b.hpp)", "b -> a  (b/b.hpp -> lib/a/a.hpp)",
         "lib: 1 folder loops"],
    ),
    (
        "three folders around a ring, no pair among them",
        {
            "accounts/x.hpp": ["composer_bar/y.hpp"],
            "composer_bar/y.hpp": ["rail/z.hpp"],
            "rail/z.hpp": [],
            "rail/z.cpp": ["rail/z.hpp", "accounts/x.hpp"],
        },
        1,
        ["lib: loop of accounts, composer_bar, rail",
         "accounts -> composer_bar  (accounts/x.hpp -> lib/composer_bar/y.hpp)",
         "composer_bar -> rail  (composer_bar/y.hpp -> lib/rail/z.hpp)",
         "rail -> accounts  (rail/z.cpp -> lib/accounts/x.hpp)",
         "lib: 1 folder loops"],
    ),
    (
        "a ring through the top folder",
        {"top.hpp": ["a/a.hpp"], "a/a.hpp": ["b/b.hpp"], "b/b.hpp": ["top.hpp"]},
        1,
        ["lib: loop of ., a, b", "lib: 1 folder loops"],
    ),
]


def run(files):
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch) / "lib"
        for name, includes in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("".join(f'#include "lib/{target}"\n' for target in includes))
        done = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True,
                              cwd=scratch)
        # The output names the root as given, a path under the scratch folder.
        return done.returncode, done.stdout.replace(str(root), "lib")


def main():
    failed = 0
    for name, files, status, lines in CASES:
        got_status, out = run(files)
        missing = [line for line in lines if line not in out]
        if got_status != status or missing:
            failed += 1
            print(f"FAIL {name}: exit {got_status} (want {status}); missing {missing}\n{out}")
        else:
            print(f"ok   {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
