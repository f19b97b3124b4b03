"""Fails when an export of the .def file has no documentation in the reference.

Reads Doxygen's XML output: every exported name must be a documented function there (a brief or
a detailed description that is not empty)."""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def def_names(def_file: Path) -> list[str]:
    names = []
    in_exports = False
    for line in def_file.read_text().splitlines():
        line = line.split(";", 1)[0].strip()
        if line == "EXPORTS":
            in_exports = True
        elif in_exports and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", line):
            names.append(line)
    return names


def documented_functions(xml_dir: Path) -> set[str]:
    found = set()
    for path in xml_dir.glob("*.xml"):
        for member in ET.parse(path).iter("memberdef"):
            if member.get("kind") != "function":
                continue
            text = "".join(
                "".join(member.find(tag).itertext()) for tag in ("briefdescription", "detaileddescription")
            )
            if text.strip():
                found.add(member.findtext("name"))
    return found


def main() -> int:
    def_file, xml_dir = Path(sys.argv[1]), Path(sys.argv[2])
    names = def_names(def_file)
    missing = [n for n in names if n not in documented_functions(xml_dir)]
    if not names:
        print(f"no exports read from {def_file}", file=sys.stderr)
        return 1
    if missing:
        print(f"{len(missing)} exports have no documentation:", file=sys.stderr)
        for name in missing:
            print(f"  {name}", file=sys.stderr)
        return 1
    print(f"all {len(names)} exports are documented")
    return 0


if __name__ == "__main__":
    sys.exit(main())
