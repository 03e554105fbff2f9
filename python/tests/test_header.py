"""The package's declarations against include/zelo/zelo.h: every export with
its signature, every record's fields with their offsets and sizes, and the
constants, as the C compiler sees them."""

import os
import re
import shutil
import subprocess

import cffi
import pytest

from zelo import _cdef
from zelo._lib import LIBRARY_PATH, ffi

from conftest import ROOT

HEADER = ROOT / "include" / "zelo" / "zelo.h"
RECORDS = ("ErrorInfo", "Qimg", "QWaveFormat", "Qsnd", "ZeloFileInfo", "ZeloStoredSound", "ZeloCodecInfo",
           "QTextParam")


def compiler() -> str:
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler")
    if not HEADER.is_file():
        pytest.skip(f"no header at {HEADER}")
    return cc


@pytest.fixture(scope="module")
def header_ffi():
    """The header as the preprocessor leaves it, parsed by cffi itself
    (without packing: only names and types are compared from it)."""
    cc = compiler()
    text = subprocess.run([cc, "-E", "-P", "-std=c11", "-D_Static_assert(c,m)=", f"-I{HEADER.parent.parent}",
                           str(HEADER)], capture_output=True, text=True, check=True).stdout
    text = text.replace('__attribute__((visibility("default")))', "")
    text = text[text.index("typedef int32_t ZeloBool;"):]
    lines = [ln for ln in text.splitlines() if not ln.startswith("#pragma") and ln.strip() != ";"]
    h = cffi.FFI()
    h.cdef("\n".join(lines))
    return h, h.dlopen(LIBRARY_PATH)


def exports(lib_module):
    return sorted(n for n in dir(lib_module) if n.startswith("Zelo"))


def test_every_export_is_declared_with_the_header_signature(header_ffi):
    h, hlib = header_ffi
    from zelo._lib import lib
    assert exports(lib) == exports(hlib)
    for name in exports(hlib):
        assert str(ffi.typeof(getattr(lib, name))) == str(h.typeof(getattr(hlib, name))), name


@pytest.mark.parametrize("record", RECORDS)
def test_record_fields_match_the_header(header_ffi, record):
    h, _ = header_ffi
    ours = [(n, str(f.type)) for n, f in ffi.typeof(record).fields]
    theirs = [(n, str(f.type)) for n, f in h.typeof(record).fields]
    assert ours == theirs


def test_layout_and_constants_as_the_compiler_sees_them(tmp_path):
    """One C program prints sizeof and offsetof of every field the package
    declares, and the header's constants; each must equal the package's."""
    cc = compiler()
    checks = []
    for record in RECORDS:
        checks.append((f"sizeof {record}", f"(long long)sizeof({record})", ffi.sizeof(record)))
        for name, _ in ffi.typeof(record).fields:
            checks.append((f"{record}.{name}", f"(long long)offsetof({record}, {name})", ffi.offsetof(record, name)))
    for name, value in _cdef.CONSTANTS.items():
        checks.append((name, f"(long long){name}", value))
    checks.append(("UNDEF_REAL", "(long long)UNDEF_REAL", int(_cdef.UNDEF_REAL)))
    checks.append(("ZELO_VERSION_STRING", "(long long)(sizeof ZELO_VERSION_STRING)", len(_cdef.HEADER_VERSION) + 1))
    source = tmp_path / "layout.c"
    body = "\n".join(f'  printf("%s %lld\\n", "{label}", {expr});' for label, expr, _ in checks)
    source.write_text(f'#include <stdio.h>\n#include <stddef.h>\n#include "zelo/zelo.h"\n'
                      f'int main(void) {{\n{body}\n  return 0;\n}}\n')
    exe = tmp_path / "layout"
    subprocess.run([cc, "-std=c11", f"-I{HEADER.parent.parent}", str(source), "-o", str(exe)], check=True)
    printed = dict(line.rsplit(" ", 1) for line in subprocess.run([str(exe)], capture_output=True, text=True,
                                                                  check=True).stdout.splitlines())
    wrong = [(label, int(printed[label]), ours) for label, _, ours in checks if int(printed[label]) != ours]
    assert wrong == []


def test_header_constants_the_package_lacks_are_none():
    """Every constant family the package wraps is complete."""
    cc = compiler()
    macros = subprocess.run([cc, "-dM", "-E", f"-I{HEADER.parent.parent}", str(HEADER)], capture_output=True,
                            text=True, check=True).stdout
    names = set(re.findall(r"#define ((?:RES|ERR|ZELO_STATE|ZELO_ANSWER|LIST|ZELO_TEXT)_\w+) ", macros))
    assert names - set(_cdef.CONSTANTS) == set()
    assert f'"{_cdef.HEADER_VERSION}"' in re.search(r"#define ZELO_VERSION_STRING (.*)", macros).group(1)
