"""The commands that docs/commands.md lists for each server (made by scripts/command-reference.py)."""

import os
import re

from conftest import REPO

REFERENCE = os.path.join(REPO, "docs", "commands.md")


def documented_commands(program):
    """The command names of the reference's section of `program` ("flowvane" or "gatherhub")."""
    with open(REFERENCE) as f:
        text = f.read()
    sections = dict(re.findall(r"^## (\S+)\n(.*?)(?=^## |\Z)", text, re.M | re.S))
    return re.findall(r"^\| `([^`]+)` \|", sections[program], re.M)
