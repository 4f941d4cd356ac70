#!/usr/bin/python3
"""Makes docs/commands.md, the command reference for client writers, from the commands that
flowvane and gatherhub register: each command's family, name, argument kinds and reply kind.

    /usr/bin/python3 scripts/command-reference.py          # builds the listing tools if needed, writes the file
    /usr/bin/python3 scripts/command-reference.py --check  # exit status 1 and a diff when the file is out of date

The listings come from two test tools (tests/tools/command_reference) that make each server's
command registry without starting it; --flowvane-tool and --gatherhub-tool name built ones.
"""

import argparse
import difflib
import os
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REFERENCE = os.path.join(REPO, "docs", "commands.md")
TOOLS = {"flowvane": "command_reference_flowvane", "gatherhub": "command_reference_gatherhub"}
SERVERS = [("flowvane", 9002, "the port server"), ("gatherhub", 9101, "the device hub daemon")]

INTRODUCTION = """# Command reference

The commands that `flowvane` and `gatherhub` serve, by family, with the kinds of their
arguments and of their reply. Made by `scripts/command-reference.py` from the servers' own
command registrations: do not edit it by hand (the unit test `command_reference_is_current`
fails when it is out of date; run the script to bring it up to date).

A request is `LIST[STRING command, LIST[arguments]]`; the reply is `LIST[INT32 100, result]`,
or for an error `LIST[INT32 101, LIST[STRING[] error classes (most general first), STRING
message]]` (the README's "Hostile clients" gives the framing's bounds). "RPC.Server.GetCommands"
lists the names a server serves.

Kinds: `INT32`, `INT64`, `DOUBLE` and `STRING` are nodes of one element (`STRING` also carries
bytes; a flag is `INT32` 0 or 1); `INT32[]` is a node of any number of elements, `INT32[2]` of
exactly two; `ID` is an object identifier (`STRING`; the physical-interface identifiers of
"Server.GetInterfaces" are `INT64`) and `ID[]` a `STRING` node of any number of them;
`LIST[a, b]` is a list of those children, `LIST[a...]` a list of any number of `a`, `LIST[...]`
a list whose children the registration does not describe; `<type>` names a C++ value type
whose kinds the registration does not describe. No arguments: nothing is read (whatever
comes is ignored). Reply `none`: the result is an empty `INT32` node. A *deferred* reply
comes once the work is done (for gatherhub: once the device has answered), possibly after
replies to later requests on the same connection.
"""


def family_of(name):
    """The family of a command: its name without the last part ("/Batch" forms go with the getter)."""
    base = name.split("/", 1)[0]
    return base.rsplit(".", 1)[0] if "." in base else base


def listing(tool):
    out = subprocess.run([tool], check=True, capture_output=True, text=True).stdout
    commands = []
    for line in out.splitlines():
        name, arguments, result, timing = line.split("\t")
        commands.append((name, arguments, result, timing == "deferred"))
    return commands


def cell(text):
    return text.replace("|", "\\|")


def server_section(program, port, what, commands):
    families = {}
    for command in commands:
        families.setdefault(family_of(command[0]), []).append(command)
    lines = ["## %s" % program, "",
             "`%s`, %s, on TCP port %d: %d commands in %d families: %s." %
             (program, what, port, len(commands), len(families), ", ".join(sorted(families))), ""]
    for family in sorted(families):
        lines += ["### %s (%s)" % (family, program), "", "| command | arguments | reply |", "|---|---|---|"]
        for name, arguments, result, deferred in families[family]:
            lines.append("| `%s` | %s | %s%s |" % (name, cell(arguments) or "no arguments", cell(result),
                                                    ", deferred" if deferred else ""))
        lines.append("")
    return lines


def reference(tools):
    lines = INTRODUCTION.splitlines() + [""]
    for program, port, what in SERVERS:
        lines += server_section(program, port, what, listing(tools[program]))
    return "\n".join(lines).rstrip("\n") + "\n"


def built_tools(args):
    tools = {"flowvane": args.flowvane_tool, "gatherhub": args.gatherhub_tool}
    if all(tools.values()):
        return tools
    build = os.environ.get("FV_BUILD_DIR", os.path.join(REPO, "build", "test"))
    env = dict(os.environ, FV_TARGETS=" ".join(TOOLS.values()))
    subprocess.run(["bash", os.path.join(REPO, "scripts", "build.sh"), "test"], check=True, env=env)
    for program, target in TOOLS.items():
        tools[program] = tools[program] or os.path.join(build, "tests", "tools", "command_reference", target)
    return tools


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    parser.add_argument("--check", action="store_true", help="compare instead of writing; exit 1 when they differ")
    parser.add_argument("--flowvane-tool", help="a built command_reference_flowvane (built when not given)")
    parser.add_argument("--gatherhub-tool", help="a built command_reference_gatherhub (built when not given)")
    parser.add_argument("--output", default=REFERENCE, help="the reference file")
    args = parser.parse_args()

    text = reference(built_tools(args))
    if not args.check:
        os.makedirs(os.path.dirname(args.output), exist_ok=True)
        with open(args.output, "w") as f:
            f.write(text)
        return 0
    try:
        with open(args.output) as f:
            current = f.read()
    except OSError:
        current = ""
    if current == text:
        return 0
    sys.stdout.writelines(difflib.unified_diff(current.splitlines(True), text.splitlines(True), args.output,
                                               "registrations"))
    print("%s is out of date: run /usr/bin/python3 scripts/command-reference.py" % args.output, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
