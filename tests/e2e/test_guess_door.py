#!/usr/bin/env python3
"""End-to-end run of the example door guess-door.

Drop files from kestrel-mkdrop, the caller on a pty handed over as
KESTREL_COM1=fd:N; the caller plays one game by halving the range, looks at
the high-score list, declines another game, and the door returns to the BBS.
Then the high-score file GUESS.BUL must hold the game's score.

    python3 tests/e2e/test_guess_door.py --bin <build>/bin --src <repo>
"""
import argparse
import os
import re
import select
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller import TIMEOUT, Caller, Failed  # noqa: E402



def title_line(progname):
    n = len(progname)
    line = " " + "=" * (30 - n // 2) + "[ " + progname + " High Scores ]" + "=" * (31 - (n + 1) // 2)
    return line[:78]


def win_one_game(caller):
    """Halves the range 1-100 until the door says so; returns the score."""
    low, high = 1, 100
    for used in range(1, 8):
        caller.expect(f"Guess {used} of 7 (1-100, Q to quit)? ")
        guess_value = (low + high) // 2
        caller.send(f"{guess_value}\r")
        caller.expect("Too low!", "Too high!", "You got it in")
        if caller.last == "Too low!":
            low = guess_value + 1
        elif caller.last == "Too high!":
            high = guess_value - 1
        else:
            return 10 * (8 - used)
    raise Failed("halving 1-100 did not find the number in 7 guesses")


def play(bin_dir, work):
    guess = os.path.join(bin_dir, "guess-door")
    mkdrop = os.path.join(bin_dir, "kestrel-mkdrop")
    for program in (guess, mkdrop):
        if not os.access(program, os.X_OK):
            raise Failed(f"{program} is not built")

    subprocess.run([mkdrop, "--dir", work, "--name", "JANE PLAYER", "--minutes", "30"], check=True,
                   capture_output=True, timeout=TIMEOUT)
    pcboard_sys = os.path.join(work, "PCBOARD.SYS")
    with open(os.path.join(work, "GUESS.CFG"), "wb") as f:
        f.write(f"{pcboard_sys}\r\nTest BBS\r\nSAM\r\nSYSOP\r\n100\r\n7\r\n".encode())

    master, slave = os.openpty()
    tty.setraw(slave)
    env = dict(os.environ, KESTREL="PCB", KESTREL_COM1=f"fd:{slave}")
    log_path = os.path.join(work, "door.log")
    with open(log_path, "wb") as log:
        door = subprocess.Popen([guess, "GUESS.CFG"], cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, pass_fds=(slave,), start_new_session=True)
    os.close(slave)
    caller = Caller(master)
    try:
        caller.expect("Welcome to Guess 1.0, Jane!")
        score = win_one_game(caller)
        caller.expect(f"Your score for this game is {score}.")
        caller.expect("A new name for our high score list!")
        caller.expect("Do you want to see the high score list (Y/n)? ")
        caller.send("\r")
        caller.expect(f" 1. Jane Player")
        caller.expect("Press <ENTER> to continue <E> to end...")
        caller.send("\r")
        caller.expect("10. No Name")
        caller.expect("Press <any key> to continue...")
        caller.send("x")
        caller.expect("Play again (Y/N)? ")
        caller.send("n")
        caller.expect("Thank you for using")
        caller.expect("Returning to")
        try:
            status = door.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failed("the door did not end after its farewell")
        if status != 0:
            raise Failed(f"the door ended with status {status}")
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
        os.close(master)
        with open(log_path, "rb") as f:
            door_log = f.read().decode("cp437", "replace")

    with open(os.path.join(work, "GUESS.BUL"), "rb") as f:
        content = f.read().decode("cp437")
    if not content.endswith("\r\n"):
        raise Failed("GUESS.BUL does not end with CR LF")
    lines = content[:-2].split("\r\n")
    expected = ["10Y", "", title_line("Guess"), " " * 18 + "No. Names" + " " * 29 + "Scores",
                " " * 18 + "-" * 44, f"{score},Jane Player"] + ["0,No Name"] * 9 + [" " + "=" * 77]
    if lines != expected:
        raise Failed("GUESS.BUL is not as expected:\n" + "\n".join(
            f"{i + 1:2}: {got!r} {'' if got == want else '<- expected ' + repr(want)}"
            for i, (got, want) in enumerate(zip(lines + [None] * 20, expected + [None] * 20))
            if got is not None or want is not None) + ("\ndoor log:\n" + door_log if door_log else ""))
    return score


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="guess-e2e-") as work:
        try:
            score = play(os.path.abspath(args.bin), work)
        except (Failed, subprocess.SubprocessError, OSError) as e:
            print(f"FAIL test_guess_door: {e}")
            print("0 passed, 1 failed")
            return 1
    print(f"ok test_guess_door: one game won with {score} points, GUESS.BUL updated")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
