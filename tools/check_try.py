#!/usr/bin/env python3
"""Fails when TRY stands anywhere but where it cannot leak.

TRY (arcela_core/src/base/error.h) is a g++ statement expression whose error path
returns from the function. Temporaries made earlier in the same full
expression are then not destroyed under g++ 12: `Frame{std::string(x),
TRY(f())}` leaks the string. So TRY may only be a whole statement,
`TRY(f());`, or the whole right side of a declaration or assignment,
`auto x = TRY(f());`. Reviewers miss the other places, and LeakSanitizer
catches them only on an error path a test happens to take; this plain text
check catches them all.

Usage: check_try.py SOURCE_DIR... ; prints each offending place as
file:line: text, and exits 1 when there is one. check_try.py --self-test
runs the check on the cases below, so that it cannot quietly pass everything.
"""
import pathlib
import re
import sys

SUFFIXES = {".cc", ".h"}


def strip(text):
    """The source with comments, string and character literals and
    preprocessor lines blanked out; line breaks are kept, so offsets still
    give the right line."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive, continued by backslashes (the macro's own definition).
            while i < n and not (text[i] == "\n" and text[i - 1] != "\\"):
                out.append("\n" if text[i] == "\n" else " ")
                i += 1
            continue
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.extend("\n" if ch == "\n" else " " for ch in text[i:end])
            i = end
            continue
        raw = re.match(r'R"([^(\s]*)\(', text[i:i + 20])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, i + raw.end())
            end = n if end < 0 else end + len(close)
            out.extend("\n" if ch == "\n" else " " for ch in text[i:end])
            i = end
            continue
        if c in "\"'":
            # A ' between digits is a digit separator, not a literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j + 1, n) - i))
            i = j + 1
            continue
        out.append(c)
        line_start = c == "\n" or (line_start and c in " \t")
        i += 1
    return "".join(out)


def closing_paren(code, open_at):
    depth = 0
    for j in range(open_at, len(code)):
        if code[j] == "(":
            depth += 1
        elif code[j] == ")":
            depth -= 1
            if depth == 0:
                return j
    return None


def allowed(code, start, end):
    """TRY spans code[start:end]; is it a whole statement or the whole right
    side of `=`?"""
    after = code[end:].lstrip()
    if not after.startswith(";"):
        return False
    before = code[:start].rstrip()
    if re.search(r"(^|[^=!<>+\-*/%&|^])=$", before):
        return True  # `x = TRY(...)` and `auto x = TRY(...)`, not `==` or `+=`
    if not before or before[-1] in ";{}":
        return True
    if re.search(r"\b(else|do)$", before):
        return True
    if before.endswith(")"):
        # The condition of an if, while or for: the statement it governs.
        depth = 0
        for j in range(len(before) - 1, -1, -1):
            if before[j] == ")":
                depth += 1
            elif before[j] == "(":
                depth -= 1
                if depth == 0:
                    return re.search(r"\b(if|while|for)\s*$", before[:j]) is not None
        return False
    if before.endswith(":") and not before.endswith("::"):
        # A case or default label; not the `:` of a conditional expression.
        statement = re.split(r"[;{}]", before)[-1]
        return re.match(r"\s*(case\b|default\s*:)", statement) is not None
    return False


# Each case: a piece of code and whether its TRY may stand there.
SELF_TEST = [
    ("TRY(f());", True),
    ("auto x = TRY(f());", True),
    ("x = TRY(f(a, g(b)));", True),
    ("if (done) TRY(f());", True),
    ("for (auto& e : list) TRY(f(e));", True),
    ("else TRY(f());", True),
    ("case Kind::Object: TRY(f()); break;", True),
    ("[&] { TRY(f()); }", True),
    ('// Frame{a, TRY(f())} in a comment', True),
    ('auto s = "Frame{a, TRY(f())}";', True),
    ("Frame{std::string(x), TRY(f(false))};", False),
    ("h(std::string(x), TRY(f()));", False),
    ("Reader reader(TRY(open(path)));", False),
    ("Text text{TRY(f())};", False),
    ("return TRY(f()) * 2;", False),
    ("return TRY(f());", False),
    ("if (TRY(f()) != Kind::Object) return x;", False),
    ("while (auto key = TRY(next())) {}", False),
    ("switch (TRY(peek())) {}", False),
    ("x += TRY(f());", False),
    ("bool same = a == TRY(f());", False),
    ("auto y = c ? a : TRY(f());", False),
    ('auto s = "a" + TRY(f());', False),
]


def self_test():
    failures = 0
    for code, ok in SELF_TEST:
        if (not find(code)) != ok:
            print(f"check_try.py: wrong verdict on `{code}`: it should {'pass' if ok else 'be refused'}")
            failures += 1
    return 1 if failures else 0


def find(text):
    """Lines (1-based) and texts of the TRYs in `text` that stand where they
    can leak."""
    code = strip(text)
    bad = []
    for m in re.finditer(r"\bTRY\s*\(", code):
        end = closing_paren(code, m.end() - 1)
        if end is None or not allowed(code, m.start(), end + 1):
            line = code.count("\n", 0, m.start()) + 1
            bad.append((line, code.splitlines()[line - 1].strip()))
    return bad


def check(path):
    return find(path.read_text(encoding="utf-8", errors="replace"))


def main(roots):
    found = False
    for root in roots:
        for path in sorted(pathlib.Path(root).rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            for line, text in check(path):
                print(f"{path}:{line}: TRY inside a larger expression: {text}")
                found = True
    if found:
        print("TRY may only be a whole statement or the whole right side of a declaration or assignment")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(self_test() if sys.argv[1:] == ["--self-test"] else main(sys.argv[1:]))
