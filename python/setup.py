"""The package's version is the Vorlix release version, kept once in the CMake project."""
import re
from pathlib import Path

from setuptools import setup


def project_version() -> str:
    cmake = Path(__file__).resolve().parent.parent / "CMakeLists.txt"
    found = re.search(r"^project\(Vorlix VERSION ([0-9]+\.[0-9]+\.[0-9]+)", cmake.read_text(), re.M)
    if not found:
        raise RuntimeError(f"no project(Vorlix VERSION x.y.z) in {cmake}")
    return found.group(1)


setup(version=project_version())
