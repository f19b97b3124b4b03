#!/usr/bin/env python3
"""Packs Vorlix.Net as a NuGet package: the assembly for .NET Standard 2.0 and the native
libraries under runtimes/<rid>/native, so one package serves Windows and Linux hosts.

  python3 bindings/dotnet/pack.py --version V --assembly-dir DIR --linux LIB.so --windows DLL --out DIR
"""
from __future__ import annotations

import argparse
import sys
import zipfile
from pathlib import Path
from xml.sax.saxutils import escape

NUSPEC = """<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">
  <metadata>
    <id>Vorlix.Net</id>
    <version>{version}</version>
    <authors>Vorlix</authors>
    <description>.NET binding of Vorlix, the host library for fingerprint and face recognition modules: the raw C API (Vorlix.Native) and an idiomatic layer (Vorlix.Module).</description>
    <tags>fingerprint face serial usb</tags>
    <dependencies>
      <group targetFramework=".NETStandard2.0" />
    </dependencies>
  </metadata>
</package>
"""
CONTENT_TYPES = """<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
  <Default Extension="so" ContentType="application/octet" />
  <Default Extension="xml" ContentType="application/octet" />
  <Default Extension="config" ContentType="application/octet" />
</Types>
"""
RELS = """<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/Vorlix.Net.nuspec" Id="R1" />
</Relationships>
"""


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--assembly-dir", type=Path, required=True)
    parser.add_argument("--linux", type=Path, required=True)
    parser.add_argument("--windows", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    options = parser.parse_args()
    members = {
        "lib/netstandard2.0/Vorlix.Net.dll": options.assembly_dir / "Vorlix.Net.dll",
        "lib/netstandard2.0/Vorlix.Net.xml": options.assembly_dir / "Vorlix.Net.xml",
        "lib/netstandard2.0/Vorlix.Net.dll.config": options.assembly_dir / "Vorlix.Net.dll.config",
        "runtimes/linux-x64/native/libvorlix.so": options.linux,
        "runtimes/win-x64/native/Vorlix.dll": options.windows,
    }
    missing = [str(path) for path in members.values() if not path.is_file()]
    if missing:
        print("pack: missing " + ", ".join(missing), file=sys.stderr)
        return 1
    options.out.mkdir(parents=True, exist_ok=True)
    package = options.out / f"Vorlix.Net.{options.version}.nupkg"
    with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Vorlix.Net.nuspec", NUSPEC.format(version=escape(options.version)))
        archive.writestr("[Content_Types].xml", CONTENT_TYPES)
        archive.writestr("_rels/.rels", RELS)
        for name, path in members.items():
            archive.write(path, name)
    print(package)
    return 0


if __name__ == "__main__":
    sys.exit(main())
