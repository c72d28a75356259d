"""The build backend of the Python package `tarvik` (PEP 517), named in pyproject.toml.

It runs the project's own CMake build of the binding for the interpreter that runs it, with
the library linked statically into the extension module, installs the package into a staging
folder and zips that into a wheel. It needs only the standard library, so that
`pip install --no-build-isolation .` works with any CPython 3.9 or later, in a virtual
environment or not; CMake, a C++20 compiler and pybind11 come from the system. Where the system
has no suitable CMake or pybind11, it asks pip for them (only an isolated build can install
them).

Settings (pip's ``--config-settings``): ``build-dir`` keeps the CMake build below that folder
for the next build of the same kind of interpreter; ``build-type`` (default Release).
``CMAKE_ARGS`` in the environment is added to the CMake configure step;
``CMAKE_BUILD_PARALLEL_LEVEL`` sets the build's jobs.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile
from pathlib import Path
from typing import Dict, List, Optional, Tuple

ROOT = Path(__file__).resolve().parents[2]
CMAKE_MINIMUM = (3, 25)
# The oldest pybind11 known to build the binding (Debian 12's; it builds for CPython 3.9 to 3.13).
PYBIND11_MINIMUM = (2, 10)
# Where a system's pybind11 keeps its CMake package files.
PYBIND11_CMAKE_DIRS = ("lib/cmake/pybind11", "share/cmake/pybind11", "lib64/cmake/pybind11")


def _version_tuple(text: str) -> Tuple[int, ...]:
    return tuple(int(part) for part in re.findall(r"\d+", text)[:3])


def version() -> str:
    """The project version: the one in `project(tarvik VERSION ...)` of CMakeLists.txt."""
    match = re.search(
        r"project\(\s*tarvik\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)",
        (ROOT / "CMakeLists.txt").read_text(encoding="utf-8"),
    )
    if match is None:
        raise RuntimeError("CMakeLists.txt names no project(tarvik VERSION ...)")
    return match.group(1)


def _project() -> Dict[str, str]:
    """The plain `key = "value"` entries of pyproject.toml's [project] table (enough for the
    ones this package uses, without a TOML parser, which Python 3.9 and 3.10 lack)."""
    table: Dict[str, str] = {}
    section = None
    for line in (ROOT / "pyproject.toml").read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[project]":
            match = re.fullmatch(r'([A-Za-z0-9_-]+)\s*=\s*"([^"]*)"', line)
            if match:
                table[match.group(1)] = match.group(2)
    return table


def _metadata() -> str:
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {version()}",
        f"Summary: {project.get('description', '')}",
        f"Requires-Python: {project.get('requires-python', '>=3.9')}",
    ]
    if "license" in project:
        lines.append(f"License: {project['license']}")
    return "\n".join(lines) + "\n"


def _tag() -> Tuple[str, str, str]:
    if sys.implementation.name != "cpython":
        raise RuntimeError("the tarvik extension module builds for CPython only")
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    abi = python + getattr(sys, "abiflags", "")
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return python, abi, platform


def _wheel_file() -> str:
    return (
        "Wheel-Version: 1.0\nGenerator: tarvik_build\nRoot-Is-Purelib: false\n"
        f"Tag: {'-'.join(_tag())}\n"
    )


def _dist_info() -> str:
    return f"{_project()['name']}-{version()}.dist-info"


def _cmake() -> Optional[str]:
    """A CMake of the version the project needs: pip's (when it installed one) or the system's."""
    try:
        import cmake  # type: ignore

        candidates = [str(Path(cmake.CMAKE_BIN_DIR) / "cmake")]
    except ImportError:
        candidates = []
    candidates.append(shutil.which("cmake") or "")
    for candidate in filter(None, candidates):
        try:
            out = subprocess.run(
                [candidate, "--version"], capture_output=True, text=True, check=True
            ).stdout
        except (OSError, subprocess.CalledProcessError):
            continue
        if _version_tuple(out) >= CMAKE_MINIMUM:
            return candidate
    return None


def _pip_pybind11() -> Optional[str]:
    """The CMake folder of pybind11 installed by pip into this interpreter, if any."""
    try:
        import pybind11  # type: ignore
    except ImportError:
        return None
    return str(pybind11.get_cmake_dir())


def _system_pybind11() -> Optional[Tuple[int, ...]]:
    """The version of the system's pybind11 CMake package, if there is one."""
    prefixes = [
        os.environ.get("pybind11_DIR", ""),
        sys.prefix,
        sys.base_prefix,
        "/usr/local",
        "/usr",
    ]
    for prefix in filter(None, prefixes):
        for folder in [Path(prefix)] + [Path(prefix) / d for d in PYBIND11_CMAKE_DIRS]:
            config = folder / "pybind11ConfigVersion.cmake"
            if config.is_file():
                match = re.search(
                    r'PACKAGE_VERSION "([0-9.]+)"', config.read_text(encoding="utf-8")
                )
                if match:
                    return _version_tuple(match.group(1))
    return None


# PEP 517 hooks


def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> List[str]:
    requires = []
    if _pip_pybind11() is None and (_system_pybind11() or ()) < PYBIND11_MINIMUM:
        requires.append("pybind11>=" + ".".join(map(str, PYBIND11_MINIMUM)))
    if _cmake() is None:
        requires.append("cmake>=" + ".".join(map(str, CMAKE_MINIMUM)))
    return requires


def get_requires_for_build_sdist(config_settings: Optional[dict] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(
    metadata_directory: str, config_settings: Optional[dict] = None
) -> str:
    folder = Path(metadata_directory) / _dist_info()
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "METADATA").write_text(_metadata(), encoding="utf-8")
    (folder / "WHEEL").write_text(_wheel_file(), encoding="utf-8")
    return folder.name


def _run(command: List[str]) -> None:
    print("+", " ".join(shlex.quote(c) for c in command), flush=True)
    subprocess.run(command, check=True)


def _build_package(build: Path, stage: Path, build_type: str) -> Path:
    """Configures, builds and installs the package; the staged package folder."""
    cmake = _cmake()
    if cmake is None:
        raise RuntimeError("the build needs CMake %d.%d or later" % CMAKE_MINIMUM)
    configure = [
        cmake,
        "-S",
        str(ROOT),
        "-B",
        str(build),
        f"-DCMAKE_BUILD_TYPE={build_type}",
        "-DBUILD_SHARED_LIBS=OFF",
        "-DTARVIK_BUILD_TESTS=OFF",
        "-DTARVIK_BUILD_TOOLS=OFF",
        "-DTARVIK_BUILD_EXAMPLES=OFF",
        "-DTARVIK_BUILD_BENCHMARKS=OFF",
        "-DTARVIK_BUILD_PYTHON=ON",
        "-DTARVIK_PYTHON_REQUIRED=ON",
        "-DTARVIK_INSTALL=ON",
        f"-DTARVIK_PYTHON_EXECUTABLE={sys.executable}",
        "-DTARVIK_PYTHON_INSTALL_DIR=.",
        # A user's newer compiler may warn where ours does not; that must not stop an install.
        "-DTARVIK_WARNINGS_AS_ERRORS=OFF",
    ]
    pybind11_dir = _pip_pybind11()
    if pybind11_dir:
        configure.append(f"-Dpybind11_DIR={pybind11_dir}")
    if not (build / "CMakeCache.txt").exists() and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
    _run(configure)
    compile_ = [cmake, "--build", str(build), "--target", "tarvik_python", "--config", build_type]
    if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
        # The CPUs this process may run on (taskset limits them), where the system says.
        cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
        compile_ += ["--parallel", str(cpus or 1)]
    _run(compile_)
    _run(
        [
            cmake,
            "--install",
            str(build),
            "--component",
            "python",
            "--prefix",
            str(stage),
            "--config",
            build_type,
            "--strip",
        ]
    )
    package = stage / "tarvik"
    if not any(package.glob("_tarvik*")):
        raise RuntimeError(f"the build installed no extension module into {package}")
    return package


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def build_wheel(
    wheel_directory: str,
    config_settings: Optional[dict] = None,
    metadata_directory: Optional[str] = None,
) -> str:
    settings = config_settings or {}
    build_type = settings.get("build-type", "Release")
    with tempfile.TemporaryDirectory(prefix="tarvik-wheel-") as scratch:
        # A kept build folder has one build per interpreter kind, as CMake caches the Python.
        kept = settings.get("build-dir")
        build = (Path(kept) / "-".join(_tag()) if kept else Path(scratch) / "build").resolve()
        package = _build_package(build, Path(scratch) / "stage", build_type)
        files = {
            f"tarvik/{p.relative_to(package).as_posix()}": p.read_bytes()
            for p in sorted(package.rglob("*"))
            if p.is_file()
        }
        dist_info = _dist_info()
        files[f"{dist_info}/METADATA"] = _metadata().encode()
        files[f"{dist_info}/WHEEL"] = _wheel_file().encode()
        if (ROOT / "LICENSE").is_file():
            files[f"{dist_info}/LICENSE"] = (ROOT / "LICENSE").read_bytes()
        record = f"{dist_info}/RECORD"
        lines = [_record_line(name, data) for name, data in files.items()] + [f"{record},,"]
        files[record] = ("\n".join(lines) + "\n").encode()
        name = f"{_project()['name']}-{version()}-{'-'.join(_tag())}.whl"
        with zipfile.ZipFile(Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
            for arcname, data in files.items():
                info = zipfile.ZipInfo(arcname, date_time=(1980, 1, 1, 0, 0, 0))
                info.external_attr = (0o755 if arcname.endswith(".so") else 0o644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(info, data)
    return name


def _source_files() -> List[Path]:
    """The checkout's files: what git tracks or would track, or else every file outside the
    build folders."""
    try:
        out = subprocess.run(
            [
                "git",
                "-C",
                str(ROOT),
                "ls-files",
                "-z",
                "--cached",
                "--others",
                "--exclude-standard",
            ],
            capture_output=True,
            check=True,
        ).stdout
        names = sorted({n for n in out.decode().split("\0") if n})
        return [ROOT / n for n in names if (ROOT / n).is_file()]
    except (OSError, subprocess.CalledProcessError):
        skipped = re.compile(r"^(build.*|out|dist|\.git|\.cache)$")
        return sorted(
            p
            for p in ROOT.rglob("*")
            if p.is_file()
            and not skipped.match(p.relative_to(ROOT).parts[0])
            and "__pycache__" not in p.parts
        )


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    base = f"{_project()['name']}-{version()}"
    name = f"{base}.tar.gz"
    with tarfile.open(Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for path in _source_files():
            sdist.add(path, arcname=f"{base}/{path.relative_to(ROOT).as_posix()}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        info.mode = 0o644
        sdist.addfile(info, io.BytesIO(data))
    return name
