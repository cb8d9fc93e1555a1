#!/usr/bin/env python3
"""Every command name the front end invokes must be one the shell answers: a `Registration` in
app/src/commands/*.cpp, or a facility command ("plugin:…") that app/src/shell/window.cpp handles itself.

OWED names the commands the pages already call whose C++ side is still to be written. The list only
shrinks: a listed command that becomes registered fails this test until it is taken off the list, and a
command missing from the table that is not listed fails it too.

Usage: command_names.py [repo root]   (defaults to the checkout this file is in)
"""
import pathlib
import re
import sys

OWED = set()

# invoke("name"…) and invoke<T>("name"…), T possibly a union or a function type.
INVOKE = re.compile(r'\binvoke\s*(?:<(?:[^()"]|\([^)]*\))*?>)?\s*\(\s*"([^"]+)"')
REGISTRATION = re.compile(r'\bRegistration\s+\w+\s*\(\s*"([^"]+)"')
SHELL_HANDLED = re.compile(r'\bname\s*==\s*"(plugin:[^"]+)"')


def names(pattern, files):
    found = set()
    for path in files:
        found |= set(pattern.findall(path.read_text(encoding="utf-8")))
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
    front = sorted(p for p in (root / "app/frontend/src").rglob("*") if p.suffix in (".ts", ".tsx"))
    invoked = names(INVOKE, front)
    registered = names(REGISTRATION, (root / "app/src/commands").glob("*.cpp"))
    answered = registered | names(SHELL_HANDLED, [root / "app/src/shell/window.cpp"])

    problems = []
    if len(invoked) < 20 or len(registered) < 20:
        problems.append(f"the scan found too little ({len(invoked)} invoked, {len(registered)} registered): "
                        "did a file move?")
    for name in sorted(invoked - answered - OWED):
        problems.append(f"{name}: invoked by the front end but not registered, and not on the owed list")
    for name in sorted(OWED & answered):
        problems.append(f"{name}: registered now; take it off the owed list")
    for name in sorted(OWED - invoked):
        problems.append(f"{name}: on the owed list but the front end no longer invokes it")

    for p in problems:
        print(p)
    checked = len(invoked)
    print(f"command names: {checked} invoked, {len(invoked & answered)} answered, {len(OWED)} owed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
