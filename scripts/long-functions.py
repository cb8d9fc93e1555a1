#!/usr/bin/env python3
"""Lists the functions of core/ and app/ whose bodies run over a line limit (100 by default).

Brace matching on the top-level bodies is all it does: comments, string and character literals
and preprocessor lines are blanked first, then every `{` met at namespace, class or file scope
whose head (the text since the last `;`, `{` or `}`) has a parenthesis opens a function body.
Lambdas inside a function count toward it; a lambda in a namespace-scope initializer (a command
registration) counts as a function of its own. A body's length runs from the line its head
starts on to the line of its closing brace.

Usage: scripts/long-functions.sh [--max N] [paths...]   (default paths: core app/src)
Prints "length path:line name" per long function, longest first; exits 1 when it prints any,
so a check can run it as it is.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".cc", ".h")
SCOPE_HEAD = re.compile(r"\b(namespace|struct|class|union)\b[^()]*$|^\s*extern\s*\"C\"\s*$")
ENUM_HEAD = re.compile(r"\benum\b")


def blank(text):
    """Comments, literals and preprocessor lines become spaces; newlines stay so lines count."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive runs to the end of the line, continued lines included.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^(\s]{0,16})\(', text[i:i + 24])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            end = n if end < 0 else end + len(close)
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:end - 1]) + '"')
            i = end
            continue
        if c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def function_name(head):
    """The last name before the head's first top-level parenthesis, for the listing."""
    head = " ".join(head.split())
    cut = head.find("(")
    before = head[:cut] if cut >= 0 else head
    m = re.search(r"([~\w:<>]+|operator\s*\S+)\s*$", before)
    return m.group(1) if m else head[:60]


def long_functions(path, limit):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = blank(f.read())
    found = []
    scopes = []  # True for a scope whose braces can hold function bodies
    head_start = 0
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in ";}":
            if c == "}" and scopes:
                scopes.pop()
            head_start = i + 1
        elif c == "{":
            head = text[head_start:i]
            transparent = not scopes or scopes[-1]
            if transparent and SCOPE_HEAD.search(head.strip()):
                scopes.append(True)
            elif transparent and "(" in head and not ENUM_HEAD.search(head):
                depth, j = 0, i
                while j < n:
                    if text[j] == "{":
                        depth += 1
                    elif text[j] == "}":
                        depth -= 1
                        if depth == 0:
                            break
                    j += 1
                first = head_start + (len(head) - len(head.lstrip()))
                start_line = text.count("\n", 0, first) + 1
                end_line = text.count("\n", 0, j) + 1
                length = end_line - start_line + 1
                if length > limit:
                    found.append((length, path, start_line, function_name(head)))
                i = j
            else:
                scopes.append(False)
            head_start = i + 1
        i += 1
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--max", type=int, default=100)
    parser.add_argument("paths", nargs="*", default=["core", "app/src"])
    args = parser.parse_args()
    found = []
    for root in args.paths:
        files = [root] if os.path.isfile(root) else [
            os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith(SOURCE_SUFFIXES)]
        for path in sorted(files):
            if "node_modules" in path:
                continue
            found.extend(long_functions(path, args.max))
    for length, path, line, name in sorted(found, key=lambda x: (-x[0], x[1], x[2])):
        print(f"{length:5d} {path}:{line} {name}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
