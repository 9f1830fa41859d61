#!/usr/bin/env python3
"""The real souk and the caller's own terminal: CP437 art as the same
Unicode characters to a UTF-8 caller (by the setting, or found out from the
terminal's answer), the CP437 bytes unchanged to a CP437 terminal and to one
that answers nothing, and pages as long as a telnet caller's window.

    python3 tests/e2e/test_caller_terminal.py --bin <build>/bin --src <repo>
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop  # noqa: E402
from caller import Caller, Failed  # noqa: E402
from soukshop import CRLF, ORDER_SCRIPT, Door  # noqa: E402
from telnet_bbs import TelnetNode  # noqa: E402
from test_telnet import shop_with_255, telnet_pane, wait_door  # noqa: E402

ART = b"Art: \xc9\xcd\xbb \xb0\xb1\xb2 \x01\x03 \x82t\xe9"
ART_UNICODE = "Art: ╔═╗ ░▒▓ ☺♥ étΘ".encode("utf-8")
QUESTION = b"\x1b[6n"
FIRST_QUESTION_LIMIT = 3.0  # seconds from the door's start to its first question


def art_shop(root, name):
    shop = os.path.join(root, name)
    soukshop.make_shop(shop)
    with open(os.path.join(shop, "WELCOME"), "wb") as f:
        f.write(b"Welcome to the bazaar.\r\n" + ART + b"\r\n")
    return shop


def answer_questions(door, answers):
    """Waits for the door's three position questions and answers them as a terminal would."""
    end = time.monotonic() + 5
    while door.raw.count(QUESTION) < 3:
        if not door.read(end - time.monotonic()):
            raise Failed(f"the door asked {door.raw.count(QUESTION)} questions, not 3: {bytes(door.raw)!r}")
    os.write(door.fd, answers)


def bbsdev_drp(path, comm="local", param="", encoding="UTF-8", width=80, height=25):
    lines = ["1.0", comm, param, "Jane Buyer", "jane-0001", str(width), str(height), "Y", "N", "", "", encoding,
             "en-US", "Synchronet 3.21", "Test BBS", "Sam Sysop", "50", "1", "Y"]
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("utf-8"))


def call(bin_dir, root, name, env=None, answers=None, beside=None):
    """souk for a caller on a pty; answers: what the terminal says to the questions (None: nothing); beside:
    called with the drop files' directory before the door starts. Returns the raw bytes up to the first
    question and the seconds it took."""
    shop = art_shop(root, name)
    cfg = soukshop.add_node(bin_dir, shop, 1)
    if beside:
        beside(os.path.join(shop, "pcb1"))
    door = Door(bin_dir, shop, cfg, env=env)
    try:
        if answers is not None:
            answer_questions(door, answers)
        door.expect(ORDER_SCRIPT[0][0])
        took = time.monotonic() - door.started
        door.send("Y\r")
        door.expect("=> ")
        raw = bytes(door.raw)
        door.hang_up()
        if door.wait() != 2:
            raise Failed(f"souk did not end as for a hang-up:\n{door.log()}")
    finally:
        door.close()
    return raw, took


def expect_art(raw, art, what):
    if art not in raw:
        raise Failed(f"{what}: the art arrived as {raw[raw.find(b'Art: '):][:60]!r}")


def test_utf8_setting(bin_dir, root):
    raw, _ = call(bin_dir, root, "setting", env={"KESTREL_CHARSET": "utf8"})
    expect_art(raw, ART_UNICODE, "KESTREL_CHARSET=utf8")
    if QUESTION in raw:
        raise Failed("the terminal was asked though the setting tells")
    return "the art as Unicode characters; the caller's Y answered the first question"


def test_auto_utf8_terminal(bin_dir, root):
    raw, took = call(bin_dir, root, "auto-utf8", answers=b"\x1b[1;1R\x1b[1;2R\x1b[40;100R")
    expect_art(raw, ART_UNICODE, "a terminal that moved one column")
    return f"found out as UTF-8; first question after {took:.2f} s"


def test_auto_cp437_terminal(bin_dir, root):
    raw, took = call(bin_dir, root, "auto-cp437", answers=b"\x1b[1;1R\x1b[1;3R\x1b[25;80R")
    expect_art(raw, ART, "a terminal that moved two columns")
    if took > FIRST_QUESTION_LIMIT:
        raise Failed(f"the first question came after {took:.2f} s")
    return f"CP437 bytes unchanged; first question after {took:.2f} s"


def test_silent_terminal(bin_dir, root):
    raw, took = call(bin_dir, root, "silent")
    expect_art(raw, ART, "a terminal that answers nothing")
    if took > FIRST_QUESTION_LIMIT:
        raise Failed(f"the first question came after {took:.2f} s")
    return f"CP437 bytes unchanged; first question after {took:.2f} s"


def test_bbsdev_beside_pcboard_sys(bin_dir, root):
    """BBSDEV.DRP beside PCBOARD.SYS says UTF-8: the terminal is asked nothing."""
    raw, _ = call(bin_dir, root, "beside", beside=lambda d: bbsdev_drp(os.path.join(d, "BBSDEV.DRP")))
    expect_art(raw, ART_UNICODE, "BBSDEV.DRP's UTF-8")
    if QUESTION in raw:
        raise Failed("the terminal was asked though BBSDEV.DRP tells")
    return "UTF-8 from BBSDEV.DRP beside PCBOARD.SYS"


def test_bbsdev_drop_file(bin_dir, root):
    """KESTREL=BBSDEV with BBSDEV_DRP naming the file; the caller's line is the socket form of its line 3."""
    shop = art_shop(root, "bbsdev")
    soukshop.write(os.path.join(shop, "SOUK.CFG"), CRLF.join([
        "unused", "Test BBS", "SAM", "SYSOP", "1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"]) + CRLF)
    door_end, caller_end = socket.socketpair()
    drp = os.path.join(root, "bbsdev-node1.drp")
    bbsdev_drp(drp, comm="socket", param=str(door_end.fileno()), width=100, height=30)
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL")}
    env.update(KESTREL="BBSDEV", BBSDEV_DRP=drp)
    with open(os.path.join(shop, "door.log"), "wb") as log:
        proc = subprocess.Popen([os.path.join(bin_dir, "souk"), "SOUK.CFG"], cwd=shop, env=env,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(door_end.fileno(),),
                                start_new_session=True)
    door_end.close()
    caller = Caller(caller_end.fileno())
    try:
        caller.expect(ORDER_SCRIPT[0][0])
        expect_art(bytes(caller.raw), ART_UNICODE, "BBSDEV.DRP's UTF-8")
        caller.send("Y\r")
        caller.expect("=> ")
    finally:
        caller_end.close()
        try:
            status = proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = proc.wait()
    if status != 2:
        with open(os.path.join(shop, "door.log"), "rb") as f:
            raise Failed(f"souk ended with status {status}:\n{f.read().decode('utf-8', 'replace')}")
    return "a call under BBSDEV.DRP alone, in UTF-8"


def test_telnet_client_in_a_utf8_terminal(bin_dir, root):
    """Debian's telnet client in tmux, a UTF-8 terminal that answers the questions itself: the art shows."""
    shop = shop_with_255(root, "tmux-auto")
    with open(os.path.join(shop, "WELCOME"), "wb") as f:
        f.write(b"Welcome to the bazaar.\r\n" + ART + b"\r\n")
    node = TelnetNode(bin_dir, shop, [os.path.join(bin_dir, "souk"), "SOUK.CFG"])
    pane, caller = telnet_pane(root, "telnet-auto", node.port, columns=80)
    try:
        door = node.answer()
        caller.expect(ORDER_SCRIPT[0][0])
        expect_art(bytes(caller.raw), ART_UNICODE, "tmux's answer")
        pane.wait_for("Art: ╔═╗ ░▒▓ ☺♥ étΘ", what="the art on the pane's screen")
        if "â" in pane.history():
            raise Failed("the probe's character was left on the screen:\n" + pane.history())
    finally:
        pane.close()
        node.close()
    wait_door(door)
    return "found out as UTF-8 from tmux's own answer; the art on its screen, no mark left"


def test_telnet_window_pages(bin_dir, root):
    """Debian's telnet client in an 80 x 50 pane reports its size: a display file pauses after 46 lines."""
    shop = shop_with_255(root, "pages")
    with open(os.path.join(shop, "WELCOME"), "wb") as f:
        f.write(b"".join(b"Line %d\r\n" % n for n in range(1, 61)))
    # The charset is set, so the terminal is asked nothing: the size is the client's report.
    node = TelnetNode(bin_dir, shop, [os.path.join(bin_dir, "souk"), "SOUK.CFG"], env={"KESTREL_CHARSET": "utf8"})
    pane, caller = telnet_pane(root, "telnet-pages", node.port, columns=80)
    try:
        pane.resize(80, 50)
        door = node.answer()
        shown = caller.expect("Press <ENTER> to continue <E> to end...")
        lines = [line for line in shown.split("\r\n") if line.startswith("Line ")]
        if lines[-1:] != ["Line 46"]:
            raise Failed(f"the first page ended at {lines[-1:]!r}, not Line 46")
        caller.send("E")
        caller.expect(ORDER_SCRIPT[0][0])
    finally:
        pane.close()
        node.close()
    status = wait_door(door)
    if status != 2:
        raise Failed(f"souk ended with status {status}, not as for a hang-up")
    return "46 lines to a page at 80 x 50"


TESTS = [test_utf8_setting, test_auto_utf8_terminal, test_auto_cp437_terminal, test_silent_terminal,
         test_bbsdev_beside_pcboard_sys, test_bbsdev_drop_file, test_telnet_client_in_a_utf8_terminal,
         test_telnet_window_pages]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    for program in ("telnet", "tmux"):
        if not shutil.which(program):
            print(f"FAIL caller_terminal: {program} is not installed")
            return 1
    return soukshop.run_tests("caller_terminal", TESTS, bin_dir, lambda test, root: test(bin_dir, root), workers=4)


if __name__ == "__main__":
    sys.exit(main())
