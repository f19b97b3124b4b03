"""The raw export table against the export list, the headers and the built library."""
import ctypes
import ctypes.util
import importlib.util
from pathlib import Path

import pytest

import vorlix
from vorlix._exports import EXPORTS
from vorlix._lib import C_TYPES, candidate_paths

ROOT = Path(__file__).resolve().parents[2]
_spec = importlib.util.spec_from_file_location("generate_exports", ROOT / "python/tools/generate_exports.py")
generator = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(generator)


def test_table_names_are_exactly_the_export_list():
    names = generator.def_names()
    assert len(names) == len(set(names))
    assert list(EXPORTS) == names


def test_table_matches_the_header_declarations():
    # A changed header without a regenerated table shows here, export by export.
    declared = generator.parse_headers()
    stale = {n: (EXPORTS[n], declared.get(n)) for n in EXPORTS if declared.get(n) != EXPORTS[n]}
    assert stale == {}, "run python3 python/tools/generate_exports.py"


@pytest.mark.parametrize(
    "declaration, expected",
    [
        ("VORLIX_API int F(void);", ("int", ())),
        ("VORLIX_API const char* F(void);", ("const char*", ())),
        ("VORLIX_API int F(uint8_t nonce[16], const uint8_t* in,\n  uint16_t* status);",
         ("int", ("uint8_t*", "const uint8_t*", "uint16_t*"))),
        ("VORLIX_API int F(FlexComPort** out, uint32_t n); /* uint8_t x */",
         ("int", ("FlexComPort**", "uint32_t"))),
    ],
)
def test_parser_reads_declarations(tmp_path, declaration, expected):
    (tmp_path / "a.h").write_text(declaration)
    assert generator.parse_headers(tmp_path) == {"F": expected}


def test_every_export_is_bound_with_its_signature():
    library = vorlix.load_library()
    for name, (result, params) in EXPORTS.items():
        function = getattr(library, name)
        assert function.restype is C_TYPES[result], name
        assert list(function.argtypes) == [C_TYPES[p] for p in params], name


def test_raw_calls_reach_the_library():
    data = (ctypes.c_uint8 * 9).from_buffer_copy(b"123456789")
    assert vorlix.lib.GetCRC16(data, 9) == 0x31C3  # CRC-16/XMODEM check value
    assert vorlix.version()


@pytest.fixture
def build_tree(tmp_path, monkeypatch):
    """A build tree with a library in it, the working folder two levels below its top."""
    library = tmp_path / "build" / "linux" / "src" / "libvorlix.so"
    library.parent.mkdir(parents=True)
    library.touch()
    below = tmp_path / "work" / "here"
    below.mkdir(parents=True)
    monkeypatch.chdir(below)
    monkeypatch.delenv("VORLIX_LIBRARY", raising=False)
    return library


def test_library_lookup_order(monkeypatch, tmp_path, build_tree):
    assert candidate_paths(tmp_path / "mine.so") == [str(tmp_path / "mine.so")]
    monkeypatch.setenv("VORLIX_LIBRARY", "/opt/x/libvorlix.so")
    assert candidate_paths() == ["/opt/x/libvorlix.so"]
    monkeypatch.delenv("VORLIX_LIBRARY")
    found = candidate_paths()
    assert found[0] == str(Path(vorlix.__file__).parent / "libvorlix.so")
    assert str(build_tree) in found[1:-1]
    assert found[-1] in (ctypes.util.find_library("vorlix"), "libvorlix.so")


def test_a_second_load_from_another_file_is_refused(tmp_path):
    vorlix.load_library()
    with pytest.raises(RuntimeError):
        vorlix.load_library(tmp_path / "other.so")
