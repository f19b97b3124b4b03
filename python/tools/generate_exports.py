#!/usr/bin/env python3
"""Writes vorlix/_exports.py, the C signature of every export, from the public headers.

Run it after an export is added or changed:  python3 python/tools/generate_exports.py
The package's tests parse the headers the same way and compare, so a stale table fails them.
"""
from __future__ import annotations

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
HEADERS = ROOT / "include" / "vorlix"
DEF_FILE = ROOT / "src" / "vorlix.def"
TABLE = ROOT / "python" / "vorlix" / "_exports.py"

_DECLARATION = re.compile(r"VORLIX_API\s+([^;{]*?)\b(\w+)\s*\(([^)]*)\)\s*;", re.S)
_COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)


def _c_type(text: str) -> str:
    """A parameter's type as 'const uint8_t*': the name and array bounds dropped, spaces tidy."""
    text = " ".join(text.split())
    array = re.search(r"\[\s*\d*\s*\]$", text)
    if array:
        text = text[: array.start()].strip()
    match = re.match(r"^(.*?[\s*])(\w+)$", text)
    if match and match.group(1).strip() not in ("", "const", "struct"):
        text = match.group(1)
    text = re.sub(r"\s*\*", "*", text.strip())
    return text + "*" if array else text


def parse_headers(folder: Path = HEADERS) -> dict[str, tuple[str, tuple[str, ...]]]:
    """Every VORLIX_API declaration of the headers: name -> (return type, parameter types)."""
    found: dict[str, tuple[str, tuple[str, ...]]] = {}
    for header in sorted(folder.glob("*.h")):
        source = _COMMENT.sub(" ", header.read_text())
        for result, name, params in _DECLARATION.findall(source):
            params = " ".join(params.split())
            types = () if params in ("", "void") else tuple(_c_type(p) for p in params.split(","))
            found[name] = (_c_type(result + " x"), types)
    return found


def def_names(path: Path = DEF_FILE) -> list[str]:
    """The export names of the .def file, in its order."""
    names = []
    for line in path.read_text().splitlines():
        line = line.split(";", 1)[0].strip()
        if line and line not in ("EXPORTS",) and not line.startswith("LIBRARY"):
            names.append(line)
    return names


def render(signatures: dict[str, tuple[str, tuple[str, ...]]], order: list[str]) -> str:
    lines = [
        '"""The C signature of every export of the library: name -> (result, parameters).',
        "",
        "Generated from the public headers by python/tools/generate_exports.py; do not edit.",
        '"""',
        "",
        "EXPORTS: dict[str, tuple[str, tuple[str, ...]]] = {",
    ]
    for name in order:
        result, params = signatures[name]
        inner = "".join(f'"{p}", ' for p in params).rstrip(" ")
        if len(params) == 1:
            inner = f'"{params[0]}",'
        lines.append(f'    "{name}": ("{result}", ({inner})),')
    lines.append("}")
    return "\n".join(lines) + "\n"


def exports_in_def_order() -> tuple[dict[str, tuple[str, tuple[str, ...]]], list[str]] | None:
    """The headers' signatures and the .def file's names; None (said on stderr) when an export
    has no declaration in the headers. Shared by the bindings' generators."""
    signatures = parse_headers()
    order = def_names()
    missing = [n for n in order if n not in signatures]
    if missing:
        print("no declaration in the headers for: " + ", ".join(missing), file=sys.stderr)
        return None
    return signatures, order


def main() -> int:
    found = exports_in_def_order()
    if found is None:
        return 1
    signatures, order = found
    TABLE.write_text(render(signatures, order))
    print(f"wrote {len(order)} signatures to {TABLE.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
