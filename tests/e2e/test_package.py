#!/usr/bin/env python3
"""The Debian package that `make package` makes, looked at with dpkg-deb.

    python3 tests/e2e/test_package.py --bin <build>/bin --src <repo>

cpack makes the package from the build into a scratch directory. Then:
- it is named kestrel_<version>_<arch>.deb and installs under /usr;
- it holds exactly what `cmake --install` installs, and among that the
  programs, the shared and static library, the headers, the pkg-config file,
  the CMake package, the guides under share/doc/kestrel and the demo shop
  under share/kestrel;
- its Depends names the package of every shared library that a program or
  the library loads from outside the package (ncurses among them), and it
  recommends lrzsz;
- its pkg-config file is for /usr and leaves -std to the door.
Skipped without dpkg-deb or cpack, and for a sanitizer build.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller import Failed  # noqa: E402

PACK_TIMEOUT = 300

EXPECTED = ["usr/bin/souk", "usr/bin/souk-orders", "usr/bin/kestrel-mkdrop", "usr/bin/kestrel-dsz", "usr/bin/kestrel-monitor",
            "usr/lib/libkestrel.so.3", "usr/lib/libkestrel.so", "usr/lib/libkestrel.a",
            "usr/include/kestrel/kestrel.h", "usr/lib/pkgconfig/kestrel.pc", "usr/lib/cmake/kestrel/kestrelConfig.cmake",
            "usr/share/doc/kestrel/README.md", "usr/share/doc/kestrel/sysop-guide.md",
            "usr/share/doc/kestrel/door-authors.md", "usr/share/kestrel/demo/README.md",
            "usr/share/kestrel/demo/shop/WELCOME", "usr/share/kestrel/demo/shop/F1"]


def run(args, cwd=None, timeout=60):
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise Failed(f"{' '.join(args)}: status {r.returncode}\n{r.stdout[-2000:]}{r.stderr[-2000:]}")
    return r.stdout


def cache_value(build, name):
    m = re.search(rf"^{name}:[A-Z]+=(.*)$", open(os.path.join(build, "CMakeCache.txt")).read(), re.M)
    return m.group(1) if m else ""


def tree(root):
    """Paths of the files and links under root, relative to it."""
    found = set()
    for top, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(top, d))]:
            found.add(os.path.relpath(os.path.join(top, name), root))
    return found


def loaded_outside(root):
    """The paths of the shared libraries that ELF files under root load from
    outside the package, as the dynamic loader finds them here."""
    own = {os.path.basename(p) for p in tree(root)}
    paths = set()
    for path in tree(root):
        full = os.path.join(root, path)
        if os.path.islink(full):
            continue
        with open(full, "rb") as f:
            if f.read(4) != b"\x7fELF":
                continue
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", run(["readelf", "-d", full])))
        if not needed - own:
            continue
        listed = run(["ldd", full])
        found = dict(re.findall(r"^\s*(\S+) => (/\S+)", listed, re.M))
        found.update((os.path.basename(p), p) for p in re.findall(r"^\s*(/\S+) \(", listed, re.M))
        for soname in needed - own:
            if soname not in found:
                raise Failed(f"{path} needs {soname}, which is not found here")
            paths.add(found[soname])
    return paths


def package_of(path):
    """The package that holds the library at path (/lib and /usr/lib alike)."""
    def bare(p):
        return os.path.realpath(p).removeprefix("/usr")
    out = subprocess.run(["dpkg", "-S", os.path.basename(path)], capture_output=True, text=True).stdout
    for line in out.splitlines():
        owner, _, held = line.partition(": ")
        if held.strip() and bare(held.strip()) == bare(path):
            return owner.split(":")[0].split(",")[0].strip()
    raise Failed(f"no package on this machine holds {path}")


def field(control, name):
    m = re.search(rf"^{name}: (.*)$", control, re.M)
    return m.group(1) if m else ""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--src", required=True)
    a = p.parse_args()
    build = os.path.dirname(os.path.abspath(a.bin))
    for tool in ("cpack", "dpkg-deb", "dpkg", "readelf", "ldd"):
        if not shutil.which(tool):
            print(f"{tool} is not installed: skipped")
            return 0
    if cache_value(build, "KESTREL_SANITIZE") == "ON":
        print("a sanitizer build is not packaged: skipped")
        return 0
    work = tempfile.mkdtemp(prefix="kestrel-package-")
    try:
        run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", work],
            cwd=build, timeout=PACK_TIMEOUT)
        version = cache_value(build, "CMAKE_PROJECT_VERSION")
        arch = run(["dpkg", "--print-architecture"]).strip()
        deb = os.path.join(work, f"kestrel_{version}_{arch}.deb")
        if not os.path.exists(deb):
            raise Failed(f"no {os.path.basename(deb)} among {sorted(os.listdir(work))}")

        unpacked = os.path.join(work, "unpacked")
        run(["dpkg-deb", "-x", deb, unpacked])
        held = tree(unpacked)
        missing = [f for f in EXPECTED if f not in held]
        if missing:
            raise Failed(f"not in the package: {missing}")
        installed = os.path.join(work, "installed")
        run(["cmake", "--install", build, "--prefix", os.path.join(installed, "usr")], timeout=PACK_TIMEOUT)
        if held != tree(installed):
            raise Failed(f"the package and an installation differ: only packaged {sorted(held - tree(installed))}, "
                         f"only installed {sorted(tree(installed) - held)}")

        control = run(["dpkg-deb", "-f", deb])
        depends = {re.split(r"[\s(]", d.strip())[0] for d in field(control, "Depends").split(",") if d.strip()}
        wanted = {package_of(path) for path in loaded_outside(unpacked)}
        if "libncursesw6" not in wanted or not wanted <= depends:
            raise Failed(f"Depends {sorted(depends)} does not name {sorted(wanted - depends)} "
                         f"(the programs load libraries of {sorted(wanted)})")
        if "lrzsz" not in field(control, "Recommends"):
            raise Failed(f"lrzsz is not recommended:\n{control}")

        pc = open(os.path.join(unpacked, "usr/lib/pkgconfig/kestrel.pc")).read()
        if "prefix=/usr\n" not in pc or "-std=" in pc:
            raise Failed(f"the packaged pkg-config file:\n{pc}")
        print(f"{os.path.basename(deb)}: {len(held)} files as installed, Depends {', '.join(sorted(wanted))}: ok")
        return 0
    except Failed as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
