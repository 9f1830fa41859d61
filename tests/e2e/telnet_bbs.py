#!/usr/bin/env python3
"""A small BBS node for end-to-end runs over TCP.

Telnet node: it listens on 127.0.0.1 (port 0 unless told), answers a call,
greets the caller's telnet client as a BBS does (it offers to echo and to
suppress go-aheads and asks for the window size and terminal type), writes
the drop file naming the call's socket and starts the door with the socket
as that descriptor, DOOR32.SYS comm type 2 (or PCBOARD.SYS with
KESTREL_COM1=telnet:fd:N). Its own copy of the socket is closed, so the
client sees the connection end when the door does.

Connect-back node: it opens a port and starts the door with
KESTREL_COM1=tcp:127.0.0.1:PORT; the door's connection is the caller's line,
carrying no telnet.

Run by hand, it serves telnet calls to a door one after the other:

    python3 tests/e2e/telnet_bbs.py --bin build/bin --dir SHOP [--port N] [--kind pcboard] -- souk NODE1.CFG
"""
import argparse
import os
import select
import socket
import subprocess
import sys
import time

IAC, SB, SE, WILL, DO = 255, 250, 240, 251, 253
ECHO, SGA, TTYPE, NAWS = 1, 3, 24, 31
GREETING = bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, NAWS, IAC, DO, TTYPE])
TTYPE_SEND = bytes([IAC, SB, TTYPE, 1, IAC, SE])


def listener(port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(4)
    return s


def door_environment(extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL")}
    env.update(extra)
    return env


def drop_files(bin_dir, drop_dir, kind, node, fd, name):
    """The drop file of a call on socket fd; returns the environment it needs."""
    mkdrop = [os.path.join(bin_dir, "kestrel-mkdrop"), "--dir", drop_dir, "--node", str(node), "--name", name]
    if kind == "door32":
        subprocess.run(mkdrop + ["--only", "door32", "--socket", str(fd)], check=True, capture_output=True, timeout=20)
        return {"KESTREL": "DOOR32"}
    subprocess.run(mkdrop, check=True, capture_output=True, timeout=20)
    return {"KESTREL": "PCBOARD", "KESTREL_COM1": f"telnet:fd:{fd}"}


class TelnetNode:
    """One node answering telnet calls for a door program."""

    def __init__(self, bin_dir, shop, argv, drop_dir=None, kind="door32", node=1, name="JANE BUYER", port=0,
                 env=None, log_name="door.log"):
        self.bin_dir, self.shop, self.argv = bin_dir, shop, argv
        self.drop_dir = drop_dir or shop
        self.kind, self.node, self.name = kind, node, name
        self.env = env or {}
        self.log_path = os.path.join(shop, log_name)
        self.sock = listener(port)
        self.port = self.sock.getsockname()[1]
        self.client_said = b""  # what the client answered to the greeting

    def greet(self, conn):
        conn.sendall(GREETING)
        end = time.monotonic() + 0.5
        while time.monotonic() < end:
            ready, _, _ = select.select([conn], [], [], end - time.monotonic())
            if not ready:
                break
            chunk = conn.recv(4096)
            if not chunk:
                break
            self.client_said += chunk
            if bytes([IAC, WILL, TTYPE]) in chunk:
                conn.sendall(TTYPE_SEND)

    def answer(self, timeout=20):
        """Takes the next call and starts the door on it; returns the door's Popen."""
        self.sock.settimeout(timeout)
        conn, _ = self.sock.accept()
        self.greet(conn)
        fd = os.dup(conn.fileno())  # a descriptor number of its own, as a BBS would pass
        conn.close()
        env = door_environment({**drop_files(self.bin_dir, self.drop_dir, self.kind, self.node, fd, self.name),
                                **self.env})
        with open(self.log_path, "ab") as log:
            door = subprocess.Popen(self.argv, cwd=self.shop, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=log, pass_fds=(fd,), start_new_session=True)
        os.close(fd)
        return door

    def close(self):
        self.sock.close()


class ConnectBackNode:
    """A node that opens a port for the door to connect to."""

    def __init__(self, shop, argv, env, log_name="door.log"):
        self.sock = listener()
        self.port = self.sock.getsockname()[1]
        env = door_environment({**env, "KESTREL_COM1": f"tcp:127.0.0.1:{self.port}"})
        with open(os.path.join(shop, log_name), "ab") as log:
            self.door = subprocess.Popen(argv, cwd=shop, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                         start_new_session=True)

    def caller(self, timeout=20):
        """The door's connection: the caller's end of the line."""
        self.sock.settimeout(timeout)
        conn, _ = self.sock.accept()
        self.sock.close()
        return conn


def main():
    parser = argparse.ArgumentParser(description="Serves telnet calls to a door, one after the other.")
    parser.add_argument("--bin", required=True, help="where kestrel-mkdrop is")
    parser.add_argument("--dir", required=True, help="the door's directory; the drop file is written there")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--kind", choices=("door32", "pcboard"), default="door32")
    parser.add_argument("door", nargs=argparse.REMAINDER, help="-- the door's command line")
    args = parser.parse_args()
    argv = args.door[1:] if args.door[:1] == ["--"] else args.door
    if not argv:
        parser.error("no door command line")
    node = TelnetNode(os.path.abspath(args.bin), os.path.abspath(args.dir), argv, kind=args.kind, port=args.port,
                      log_name="telnet-bbs.log")
    print(f"listening on 127.0.0.1:{node.port}", flush=True)
    try:
        while True:
            door = node.answer(timeout=None)
            print(f"call answered, door ended with status {door.wait()}", flush=True)
    except KeyboardInterrupt:
        return 0
    finally:
        node.close()


if __name__ == "__main__":
    sys.exit(main())
