#!/usr/bin/env python3
"""Fails when an actor body catches Error by type.

A handler in an actor must see every exception, a library's too, so it catches all and maps the
current exception with currentError(); `catch (Error& e)` lets a std::exception skip the handler.
The check is textual: for every function body that contains co_await, co_return or co_yield, any
`catch (Error...)` / `catch (const Error...)` inside it is reported, unless its line carries the
marker comment `typed-catch:` followed by the reason the handler must see Errors only.

Usage: check-actor-handlers.py [root]   (default: the repository this script lives in)
"""

import os
import re
import sys

FOLDERS = ["flow", "qvnrpc", "qvnclient", "qvnbackup", "tests", "bench"]
SUFFIXES = (".cpp", ".h")
MARKER = "typed-catch:"

COROUTINE = re.compile(r"\bco_(await|return|yield)\b")
TYPED_CATCH = re.compile(r"\bcatch\s*\(\s*(const\s+)?Error\b(?!\w)")
SCOPE_WORDS = re.compile(r"\b(namespace|extern)\b")
TYPE_WORDS = re.compile(r"\b(class|struct|union|enum)\b")


def blank(text):
    """The text with comments, string and character literals and preprocessor lines replaced by
    spaces, newlines kept, so that offsets and line numbers stay those of the source."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def wipe(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = i
            while j < n and not (text[j] == "\n" and text[j - 1] != "\\"):
                j += 1
            wipe(i, j)
            i = j
            continue
        if c == "\n":
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            wipe(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            wipe(i, j)
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2 : open_paren]
            close = text.find(")" + delim + '"', open_paren)
            j = n if close < 0 else close + len(delim) + 2
            wipe(i + 1, j)
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator: 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            wipe(i + 1, min(j, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


def bodies(code):
    """(start, end) offsets of every outermost block that is not a namespace, class, struct,
    union, enum or extern block: function bodies (with what they nest) and initialisers."""
    result = []
    scopes = []  # one entry per open brace: True when it opens a scope, False inside a body
    head_start = 0
    body_start = None
    for i, c in enumerate(code):
        if c == "{":
            if body_start is not None:
                scopes.append(False)
            else:
                head = code[head_start:i]
                is_scope = bool(SCOPE_WORDS.search(head)) or ("(" not in head and bool(TYPE_WORDS.search(head)))
                scopes.append(is_scope)
                if not is_scope:
                    body_start = i
            head_start = i + 1
        elif c == "}":
            opened_scope = scopes.pop() if scopes else True
            if body_start is not None and not opened_scope and all(scopes):
                result.append((body_start, i + 1))
                body_start = None
            head_start = i + 1
        elif c == ";":
            head_start = i + 1
    return result


def check_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    if not COROUTINE.search(text):
        return []
    code = blank(text)
    lines = text.split("\n")
    found = []
    for start, end in bodies(code):
        region = code[start:end]
        if not COROUTINE.search(region):
            continue
        for m in TYPED_CATCH.finditer(region):
            line = code.count("\n", 0, start + m.start()) + 1
            if MARKER in lines[line - 1]:
                continue
            found.append((line, lines[line - 1].strip()))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    failures = 0
    checked = 0
    for folder in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                checked += 1
                for line, source in check_file(path):
                    failures += 1
                    print(f"{os.path.relpath(path, root)}:{line}: actor handler catches Error by type: {source}")
    if failures:
        print(
            f"{failures} handler(s) in actor bodies catch Error by type; write "
            "`catch (...) { err = currentError(); }` (or mark a handler that must see Errors only "
            f"with `// {MARKER} <why>`)"
        )
        return 1
    print(f"actor handlers: {checked} files checked, none catches Error by type")
    return 0


if __name__ == "__main__":
    sys.exit(main())
