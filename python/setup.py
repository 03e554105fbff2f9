"""pip install ./python: the zelo package on libzelo's public C interface.

Offline, with Debian's python3-pip, python3-setuptools, python3-cffi and
python3-numpy (no pyproject.toml, so pip builds with the setuptools that is
installed instead of fetching one). When a build tree lies beside this
folder (``make`` builds ``build/libzelo.so.2``), its place is recorded in
the package so that ``import zelo`` finds the library after the install.
"""

import os

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


class BuildPy(build_py):
    def run(self):
        super().run()
        library = os.path.join(os.path.dirname(HERE), "build", "libzelo.so.2")
        target = os.path.join(self.build_lib, "zelo", "_where.py")
        with open(target, "w", encoding="utf-8") as f:
            f.write("# Written by setup.py: the build tree found when the package was installed.\n")
            f.write(f"BUILD_LIBRARY = {library if os.path.isfile(library) else ''!r}\n")


setup(
    name="zelo",
    version="2.3.4",
    description="Media conversion through libzelo's public C interface (cffi, numpy)",
    long_description=open(os.path.join(HERE, "README.md"), encoding="utf-8").read(),
    long_description_content_type="text/markdown",
    packages=["zelo"],
    package_data={"zelo": ["py.typed"]},
    python_requires=">=3.9",
    install_requires=["cffi>=1.12", "numpy"],
    extras_require={"dask": ["distributed"]},
    cmdclass={"build_py": BuildPy},
)
