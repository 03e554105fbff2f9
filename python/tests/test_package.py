"""Installing and finding the library: pip install offline into a fresh
environment, ZELO_LIBRARY, and the message when nothing is found."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import zelo

from conftest import ROOT

PROBE = "import zelo, sys; print(zelo.LIBRARY_PATH); print(zelo.info(sys.argv[1]).video.width)"


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZELO", "PYTHON"))}
    env.update(extra)
    return env


@pytest.fixture
def picture(tmp_path):
    path = tmp_path / "p.png"
    import numpy as np
    zelo.Image.from_array(np.zeros((6, 9, 3), np.uint8)).save(path)
    return path


def test_pip_installs_offline_and_finds_the_build_tree(tmp_path, picture):
    """pip install of the package folder into an environment that sees the
    system's cffi and numpy, without an index; afterwards, from anywhere,
    import zelo finds the build tree that lay beside the package."""
    library = Path(zelo.LIBRARY_PATH)
    if library.parent.name != "build" and not (library.parent / "CMakeCache.txt").is_file():
        pytest.skip("the library does not come from a build tree")
    source = tmp_path / "src"
    shutil.copytree(ROOT / "python", source / "python", ignore=shutil.ignore_patterns("build", "*.egg-info",
                                                                                        "__pycache__"))
    (source / "build").symlink_to(library.parent)
    env_dir = tmp_path / "env"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", str(env_dir)],
                   check=True)
    python = env_dir / "bin" / "python"
    install = subprocess.run([str(python), "-m", "pip", "install", "--no-index", "--no-cache-dir", "-q",
                              str(source / "python")], capture_output=True, text=True, env=clean_env())
    assert install.returncode == 0, install.stdout + install.stderr
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    run = subprocess.run([str(python), "-c", PROBE, str(picture)], capture_output=True, text=True,
                         cwd=elsewhere, env=clean_env())
    assert run.returncode == 0, run.stderr
    found, width = run.stdout.split()
    assert Path(found).resolve() == library.resolve() and width == "9"
    # python -m zelo runs from the installed package too.
    module = subprocess.run([str(python), "-m", "zelo", str(picture)], capture_output=True, text=True,
                            cwd=elsewhere, env=clean_env())
    assert module.returncode == 0 and "width: 9" in module.stdout


def test_zelo_library_names_the_library_or_its_folder(tmp_path, picture):
    library = Path(zelo.LIBRARY_PATH).resolve()
    for value in (str(library), str(library.parent)):
        run = subprocess.run([sys.executable, "-c", PROBE, str(picture)], capture_output=True, text=True,
                             env=clean_env(ZELO_LIBRARY=value, PYTHONPATH=str(ROOT / "python")))
        assert run.returncode == 0, run.stderr
        assert Path(run.stdout.split()[0]).resolve() == library
    run = subprocess.run([sys.executable, "-c", "import zelo"], capture_output=True, text=True,
                         env=clean_env(ZELO_LIBRARY=str(tmp_path / "nowhere.so"), PYTHONPATH=str(ROOT / "python")))
    assert run.returncode != 0
    assert "LibraryNotFound" in run.stderr and "nowhere.so" in run.stderr


def test_an_installed_library_is_found_by_pkg_config_or_the_loader(tmp_path, picture):
    """A package copy with no build tree beside it: after cmake --install the
    library is found through pkg-config, and without it through the loader."""
    library = Path(zelo.LIBRARY_PATH).resolve()
    build = library.parent
    if not (build / "CMakeCache.txt").is_file() or shutil.which("cmake") is None:
        pytest.skip("the library does not come from a build tree")
    if shutil.which("pkg-config") is None:
        pytest.skip("no pkg-config")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True, capture_output=True)
    pc = next(prefix.rglob("zelo.pc"))
    package = tmp_path / "site"
    shutil.copytree(ROOT / "python" / "zelo", package / "zelo", ignore=shutil.ignore_patterns("_where.py",
                                                                                            "__pycache__"))
    installed = next(p for p in prefix.rglob("libzelo.so.2"))
    for extra in ({"PKG_CONFIG_PATH": str(pc.parent)}, {"LD_LIBRARY_PATH": str(installed.parent)}):
        run = subprocess.run([sys.executable, "-c", PROBE, str(picture)], capture_output=True, text=True,
                             cwd=tmp_path, env=clean_env(PYTHONPATH=str(package), **extra))
        assert run.returncode == 0, run.stderr
        found, width = run.stdout.split()
        assert width == "9"
        assert Path(found).resolve() == installed.resolve() or found == "libzelo.so.2"
