#!/usr/bin/env python3
"""Fails when a std::filesystem::path is made from narrow text, or turned
back into it, outside the system layer.

The program holds paths as UTF-8 text. On Windows a path made from a
narrow string (std::string, std::string_view, const char*, a literal) is
read in the ANSI code page, so "map é" becomes "map Ã©", and path::string()
gives ANSI text back; only system::native_path and system::path_text
(arcela_core/src/system/path*) convert as UTF-8. The conversions are mostly
implicit (`folder / name`, a std::string given for a `const path&`), which
no reading of the text can see, so this check asks the compiler: it
compiles each source of the build once more with its own flags, dumps the
GIMPLE with assembler names and line numbers, and refuses every call into
std::filesystem whose signature takes narrow characters (the constructor,
/=, +=, assign, compare, u8path, <<) and every path::string() or
path::generic_string(), wherever the call stands in the project's own
files, the system layer, the POSIX sides and the tests excepted. Run on
the Windows build's compile_commands.json it checks the Windows sides too.

Usage: check_paths.py BUILD_DIR SOURCE_DIR [JOBS] ; prints each offending
place as file:line: function, and exits 1 when there is one.
check_paths.py --self-test compiles the cases below, so that the check
cannot quietly pass everything.
"""
import concurrent.futures
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

CALL = re.compile(r"\[([^\]\[]+?):(\d+):\d+\] (?:[\w.]+ = )?(_Z\w+) \(")
NARROW = re.compile(r"\bchar\b")
TO_NARROW = re.compile(r"std::filesystem::__cxx11::path::(?:generic_)?string(?:\(|<char\b)")


def refused(signature):
    """Whether a demangled callee converts between a path and narrow text."""
    if not signature.startswith(("std::filesystem::", "std::enable_if<")) or "std::filesystem::" not in signature:
        return False
    return NARROW.search(signature) is not None or TO_NARROW.search(signature) is not None


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True).stdout
    return dict(zip(names, out.splitlines()))


def checked(file, source_dir):
    """Whether calls located in `file` are the project's own, outside the
    system layer and the tests. A POSIX side (`*_posix.cc`) builds only
    where a path is its narrow text."""
    try:
        rel = pathlib.Path(os.path.normpath(file)).resolve().relative_to(source_dir)
    except ValueError:
        return False
    parts = rel.parts
    if len(parts) < 2 or parts[0] not in ("arcela", "arcela_core"):
        return False
    if parts[:3] == ("arcela_core", "src", "system"):
        return False
    return not rel.name.endswith(("_test.cc", "_fuzz.cc", "_posix.cc"))


def gimple_calls(entry, scratch):
    """(file, line, mangled name) of each call in the source's GIMPLE."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a != "-c" and not a.startswith("-fsanitize"):
            out.append(a)
    with tempfile.TemporaryDirectory(dir=scratch) as dump:
        run = subprocess.run(out + ["-S", "-O0", "-o", os.devnull, "-fdump-tree-gimple-lineno-asmname",
                                    "-dumpdir", dump + "/"],
                             cwd=entry["directory"], capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"{entry['file']}: the compiler failed:\n{run.stderr[-2000:]}")
        calls = []
        for dumped in pathlib.Path(dump).glob("*.gimple"):
            text = dumped.read_text(errors="replace")
            for m in CALL.finditer(text):
                file = m.group(1)
                if not os.path.isabs(file):
                    file = os.path.join(entry["directory"], file)
                calls.append((file, int(m.group(2)), m.group(3)))
        return calls


def find(entries, source_dir, jobs):
    """file:line: signature of each refused call, sorted and without repeats."""
    calls = set()
    with tempfile.TemporaryDirectory() as scratch, concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for found in pool.map(lambda e: gimple_calls(e, scratch), entries):
            calls.update(c for c in found if checked(c[0], source_dir))
    names = demangle(sorted({c[2] for c in calls}))
    bad = set()
    for file, line, name in calls:
        if refused(names[name]):
            rel = pathlib.Path(os.path.normpath(file)).resolve().relative_to(source_dir)
            bad.add((str(rel), line, names[name]))
    return sorted(bad)


def main(build_dir, source_dir, jobs):
    source_dir = pathlib.Path(source_dir).resolve()
    entries = [e for e in json.loads((pathlib.Path(build_dir) / "compile_commands.json").read_text())
               if checked(e["file"], source_dir) and e["file"].endswith(".cc")]
    if not entries:
        print("check_paths.py: no sources to check in the build's compile_commands.json")
        return 1
    bad = find(entries, source_dir, jobs)
    for file, line, signature in bad:
        print(f"{file}:{line}: a path from or to narrow text: {signature}")
    if bad:
        print("paths cross from text and back through system::native_path and system::path_text only")
    return 1 if bad else 0


# Each case: a function body (fs is std::filesystem, p a path, s a
# std::string, v a std::string_view, c a const char*) and whether it may stand.
SELF_TEST = [
    ("take(p / native_path(s));", True),
    ("fs::path q = p.parent_path() / p.filename();", True),
    ("take(fs::path(u8\"\\u00e9\"));", True),
    ("std::string t = path_text(p);", True),
    ("take(s);", False),
    ("take(p / s);", False),
    ("take(p / \"x.key\");", False),
    ("fs::path q = v;", False),
    ("fs::path q(c);", False),
    ("p /= s;", False),
    ("p += \".tmp\";", False),
    ("p = std::move(s);", False),
    ("p.replace_extension(\".bak\");", False),
    ("take(fs::u8path(s));", False),
    ("std::string t = p.string();", False),
    ("std::string t = p.filename().generic_string();", False),
]

SELF_TEST_HEADER = """#include <filesystem>
#include <string>
#include <string_view>
namespace fs = std::filesystem;
void take(const fs::path&);
fs::path native_path(std::string_view);
std::string path_text(const fs::path&);
"""


def self_test():
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        source_dir = pathlib.Path(root).resolve()
        folder = source_dir / "arcela" / "src"
        folder.mkdir(parents=True)
        entries = []
        for i, (body, _) in enumerate(SELF_TEST):
            source = folder / f"case{i}.cc"
            source.write_text(SELF_TEST_HEADER + f"void f(fs::path& p, std::string s, std::string_view v, "
                              f"const char* c) {{\n{body}\n}}\n")
            entries.append({"directory": root, "file": str(source),
                            "command": f"c++ -std=c++23 -c {shlex.quote(str(source))}"})
        bad = find(entries, source_dir, os.cpu_count() or 1)
        for i, (body, ok) in enumerate(SELF_TEST):
            found = any(file == f"arcela/src/case{i}.cc" for file, _, _ in bad)
            if found == ok:
                print(f"check_paths.py: wrong verdict on `{body}`: it should {'pass' if ok else 'be refused'}")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 4))
