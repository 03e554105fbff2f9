"""``python -m zelo [info] [--json] [--sequence] FILE...``: describes files
as ``zelo info`` does, through the Python package."""

from __future__ import annotations

import argparse
import os
import sys
from typing import List, Optional

from ._errors import Error
from ._info import _described, info, info_lines, to_json
from ._lib import api_lock, lib


def _say(stream, text: str) -> None:
    # Names keep the bytes that are not UTF-8 (surrogate escapes), as zelo info prints them.
    stream.flush()
    stream.buffer.write(os.fsencode(text) + b"\n")


def _about(name: str, text: str) -> str:
    """The message as zelo prints it after the file's name: the name is not
    said twice."""
    for said in (f" ({name})", f" ({name}: "):
        text = text.replace(said, "" if said.endswith(")") else " (", 1)
    return text


def _missing(name: str) -> bool:
    try:
        os.lstat(name)
    except FileNotFoundError:
        return True
    except NotADirectoryError:
        return True
    except OSError:
        return False
    return False


def main(argv: Optional[List[str]] = None) -> int:
    args = list(sys.argv[1:] if argv is None else argv)
    if args[:1] == ["info"]:
        args = args[1:]
    parser = argparse.ArgumentParser(prog="python -m zelo", description="Describes files, as zelo info does.")
    parser.add_argument("files", nargs="+", metavar="FILE", help="files to describe")
    parser.add_argument("--json", action="store_true", help="one JSON array of objects, one per FILE")
    parser.add_argument("--sequence", action="store_true",
                        help="sum up the numbered sequence that starts with each FILE")
    opts = parser.parse_args(args)
    # Damaged files are reported, and messages name the file and the reason,
    # as zelo reports them.
    with api_lock:
        lib.ZeloEnableDamageWarnings()
        lib.ZeloEnableDetailedErrors()
    status = 0
    described = []
    first = True
    for name in opts.files:
        try:
            if opts.json:
                fi = info(name, opts.sequence)
                if fi.warning is not None:
                    _say(sys.stderr, f"zelo: warning: {name}: {fi.warning}")
                described.append(fi.to_dict())
                continue
            record, warning = _described(name, opts.sequence)
            if warning is not None:
                _say(sys.stderr, f"zelo: warning: {name}: {warning}")
            lines = [f"file: {name}"] + info_lines(record, name, warning)
        except Error as e:
            text = "does not exist" if _missing(name) else _about(name, e.text)
            _say(sys.stderr, f"zelo: {name}: {text}")
            status = 1
            if opts.json:
                described.append({"file": name, "error": text})
            continue
        _say(sys.stdout, ("\n" if not first else "") + "\n".join(lines))
        first = False
    if opts.json:
        _say(sys.stdout, to_json(described))
    sys.stdout.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
