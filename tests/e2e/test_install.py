#!/usr/bin/env python3
"""An install into a private prefix, and doors built against it.

The toolkit is installed from the build into a temporary prefix. The example
door is built against that copy the ways the README gives (pkg-config, a
CMake package installed again elsewhere, and pkg-config --static into one
binary that needs no libkestrel), and every program then starts without any
environment: no LD_LIBRARY_PATH, no PATH. The pkg-config door also plays a
session with only the door's own settings set. The pkg-config flags leave
the language standard to the door: C++23 builds, and C++17 stops at the
headers' own message.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller import TIMEOUT, Caller, Failed  # noqa: E402

BUILD_TIMEOUT = 120

INSTALLED = ["bin/souk", "bin/souk-orders", "bin/kestrel-mkdrop", "bin/kestrel-dsz", "bin/kestrel-monitor",
             "lib/libkestrel.so", "lib/libkestrel.so.3", "lib/libkestrel.a", "include/kestrel/kestrel.h",
             "lib/pkgconfig/kestrel.pc", "lib/cmake/kestrel/kestrelConfig.cmake", "share/doc/kestrel/door-authors.md",
             "share/kestrel/demo/shop/WELCOME"]

CMAKE_DOOR = """cmake_minimum_required(VERSION 3.20)
project(guess CXX)
find_package(kestrel REQUIRED)
add_executable(guess-door main.cpp)
target_compile_features(guess-door PRIVATE cxx_std_20)
target_link_libraries(guess-door PRIVATE kestrel::kestrel)
install(TARGETS guess-door)
"""


def sh(command, cwd, timeout=BUILD_TIMEOUT, env=None):
    r = subprocess.run(command, cwd=cwd, shell=True, capture_output=True, text=True, timeout=timeout, env=env)
    if r.returncode != 0:
        raise Failed(f"{command}\nstatus {r.returncode}\n{r.stdout[-2000:]}{r.stderr[-2000:]}")
    return r.stdout


def sanitized(build):
    """The sanitizer build's library needs its door built the same way."""
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    return "KESTREL_SANITIZE:BOOL=ON" in cache


def starts_bare(program, expected):
    r = subprocess.run([program, "--version"], env={}, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=TIMEOUT)
    if r.returncode != 0 or expected not in r.stdout:
        raise Failed(f"{program} --version without environment: status {r.returncode}\n{r.stdout}{r.stderr}")


def play_briefly(door, mkdrop, work):
    """A remote caller on a pty gets the welcome, then hangs up."""
    subprocess.run([mkdrop, "--dir", work, "--name", "JANE PLAYER"], env={}, check=True, capture_output=True,
                   timeout=TIMEOUT)
    with open(os.path.join(work, "GUESS.CFG"), "wb") as f:
        f.write(f"{os.path.join(work, 'PCBOARD.SYS')}\r\nTest BBS\r\nSAM\r\nSYSOP\r\n".encode())
    master, slave = os.openpty()
    tty.setraw(slave)
    proc = subprocess.Popen([door, "GUESS.CFG"], cwd=work, env={"KESTREL": "PCB", "KESTREL_COM1": f"fd:{slave}"},
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            pass_fds=(slave,), start_new_session=True)
    os.close(slave)
    try:
        Caller(master).expect("Welcome to Guess 1.0, Jane!")
    finally:
        os.close(master)
        try:
            out = proc.communicate(timeout=TIMEOUT)[0].decode(errors="replace")
        except subprocess.TimeoutExpired:
            proc.kill()
            raise Failed("the door did not end after the caller hung up")
    if proc.returncode != 2:
        raise Failed(f"the door ended with status {proc.returncode}, not 2 (caller hung up)\n{out}")


def pkg_config(prefix, *args):
    return f"$(PKG_CONFIG_PATH='{prefix}/lib/pkgconfig' pkg-config {' '.join(args)} kestrel)"


def language_standards(door_src, prefix, flags):
    """The door's own -std stands: a later one builds, an earlier one is told
    what the headers need."""
    sh(f"c++ -std=c++23 {flags} -c main.cpp {pkg_config(prefix, '--cflags')} -o std23.o", door_src)
    r = subprocess.run(f"c++ -std=c++17 -c main.cpp {pkg_config(prefix, '--cflags')} -o std17.o", cwd=door_src,
                       shell=True, capture_output=True, text=True, timeout=BUILD_TIMEOUT)
    if r.returncode == 0 or "need C++20 or later: compile the door with -std=c++20" not in r.stderr:
        raise Failed(f"C++17 against the headers: status {r.returncode}, no message naming -std=c++20\n"
                     f"{r.stderr[:2000]}")


def static_door(door_src, prefix):
    """One binary: the toolkit from libkestrel.a, nothing loaded at run time."""
    sh(f"c++ -std=c++20 -static main.cpp {pkg_config(prefix, '--static', '--cflags', '--libs')} -o guess-static",
       door_src)
    door = os.path.join(door_src, "guess-static")
    if "(NEEDED)" in sh(f"readelf -d '{door}'", door_src):
        raise Failed("the static door still loads shared libraries")
    starts_bare(door, "guess-static: Guess 1.0 (KESTREL ")


def readme_build(src, door_src, prefix, flags):
    """The example's README builds the door with a private prefix: its
    command, run as written."""
    text = open(os.path.join(src, "examples", "guess", "README.md")).read()
    commands = [l.strip() for l in text.splitlines() if l.strip().startswith("c++ ") and "PREFIX" in l]
    if len(commands) != 1:
        raise Failed(f"examples/guess/README.md has {len(commands)} c++ commands with a prefix, not one")
    command = commands[0].replace("-o guess-door", "-o guess-readme")
    sh(f"{command} {flags}", door_src, env=dict(os.environ, PREFIX=prefix))
    starts_bare(os.path.join(door_src, "guess-readme"), "guess-readme: Guess 1.0 (KESTREL ")


def worked_example(src):
    """The C++ of docs/door-authors.md's worked example."""
    text = open(os.path.join(src, "docs", "door-authors.md")).read()
    at = text.find("## A worked example")
    start = text.find("```cpp\n", at)
    if at < 0 or start < 0:
        raise Failed("docs/door-authors.md has no worked example")
    start += len("```cpp\n")
    return text[start:text.index("```", start)]


def notice_session(door, work, expect, status):
    """A remote caller on a pty runs the notice board with a switch."""
    master, slave = os.openpty()
    tty.setraw(slave)
    proc = subprocess.Popen([door, "NOTICE.CFG", "/file=events"], cwd=work,
                            env={"KESTREL": "PCB", "KESTREL_COM1": f"fd:{slave}"}, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, pass_fds=(slave,),
                            start_new_session=True)
    os.close(slave)
    try:
        caller = Caller(master)
        for text in expect:
            caller.expect(text)
        out = proc.communicate(timeout=TIMEOUT)[0].decode(errors="replace")
    except subprocess.TimeoutExpired:
        proc.kill()
        raise Failed("the notice board did not end")
    finally:
        os.close(master)
    if proc.returncode != status:
        raise Failed(f"the notice board ended with status {proc.returncode}, not {status}\n{out}")


def run_worked_example(src, door_src, prefix, flags, mkdrop):
    """Built from the page, it shows the file its switch names and logs the
    reading; with the log unwritable its handler reports, and the failure is
    logged as the page says."""
    with open(os.path.join(door_src, "notice.cpp"), "w") as f:
        f.write(worked_example(src))
    sh(f"c++ -std=c++20 {flags} notice.cpp {pkg_config(prefix, '--cflags', '--libs')} -o notice", door_src)
    door = os.path.join(door_src, "notice")
    work = os.path.join(door_src, "notice-run")
    os.makedirs(work)
    subprocess.run([mkdrop, "--dir", work, "--name", "JANE READER"], env={}, check=True, capture_output=True,
                   timeout=TIMEOUT)
    with open(os.path.join(work, "NOTICE.CFG"), "wb") as f:
        f.write(f"{os.path.join(work, 'PCBOARD.SYS')}\r\nTest BBS\r\nSAM\r\nSYSOP\r\n".encode())
    with open(os.path.join(work, "EVENTS"), "wb") as f:
        f.write(b"Harbour fair on Saturday\r\n")
    notice_session(door, work, ["Harbour fair on Saturday", "Thank you, JANE."], 0)
    logged = open(os.path.join(work, "NOTICE.LOG"), errors="replace").read()
    if "jane reader read the notice on node" not in logged.lower():
        raise Failed(f"NOTICE.LOG after a reading: {logged!r}")

    os.remove(os.path.join(work, "NOTICE.LOG"))
    os.mkdir(os.path.join(work, "NOTICE.LOG"))
    notice_session(door, work, ["Harbour fair on Saturday", "The notice board failed: error ", "in line 100"], 1)
    errors = open(os.path.join(work, "KESTREL.ERR"), errors="replace").read()
    if "Main Module Error" not in errors:
        raise Failed(f"KESTREL.ERR after the handler gave up: {errors!r}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--src", required=True)
    a = p.parse_args()
    bin_dir, src = os.path.abspath(a.bin), os.path.abspath(a.src)
    build = os.path.dirname(bin_dir)
    for tool in ("cmake", "pkg-config", "c++", "readelf"):
        if not shutil.which(tool):
            print(f"{tool} is not installed: skipped")
            return 0
    work = tempfile.mkdtemp(prefix="kestrel-install-")
    try:
        prefix = os.path.join(work, "prefix")
        sh(f"cmake --install '{build}' --prefix '{prefix}'", work)
        missing = [f for f in INSTALLED if not os.path.exists(os.path.join(prefix, f))]
        if missing:
            raise Failed(f"not installed: {missing}")
        for tool in ("souk", "souk-orders", "kestrel-mkdrop", "kestrel-dsz", "kestrel-monitor"):
            starts_bare(os.path.join(prefix, "bin", tool), "(KESTREL ")

        flags = "-fsanitize=address,undefined" if sanitized(build) else ""
        door_src = os.path.join(work, "door")
        os.makedirs(door_src)
        shutil.copy(os.path.join(src, "examples", "guess", "main.cpp"), door_src)

        # The README's command, for any prefix.
        sh(f"c++ -std=c++20 {flags} main.cpp {pkg_config(prefix, '--cflags', '--libs')} -o guess-door", door_src)
        door = os.path.join(door_src, "guess-door")
        starts_bare(door, "guess-door: Guess 1.0 (KESTREL ")
        language_standards(door_src, prefix, flags)
        readme_build(src, door_src, prefix, flags)
        run_worked_example(src, door_src, prefix, flags, os.path.join(prefix, "bin", "kestrel-mkdrop"))
        if not flags:
            static_door(door_src, prefix)

        with open(os.path.join(door_src, "CMakeLists.txt"), "w") as f:
            f.write(CMAKE_DOOR)
        sh(f"cmake -S . -B build -DCMAKE_PREFIX_PATH='{prefix}' -DCMAKE_INSTALL_PREFIX='{work}/doors' "
           f"-DCMAKE_CXX_FLAGS='{flags}' && cmake --build build && cmake --install build", door_src)
        starts_bare(os.path.join(work, "doors", "bin", "guess-door"), "guess-door: Guess 1.0 (KESTREL ")

        session = os.path.join(work, "session")
        os.makedirs(session)
        play_briefly(door, os.path.join(prefix, "bin", "kestrel-mkdrop"), session)
        print("install into a private prefix: ok")
        return 0
    except Failed as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
