"""An installed Synchronet, set up (configure.py) and run for one interoperability run."""
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import time

import configure


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def door_command(souk):
    """The online program's command line, as the guide gives it (souk is found on the BBS's path here,
    where the guide names /usr/local/bin/souk). A door without the command-line options gets the same
    settings through its environment."""
    help_text = subprocess.run([souk, "--help"], capture_output=True, text=True, timeout=30).stdout
    if "--line" in help_text:
        return "souk --kind DOOR32 --line fd:%H --dropfile %NDOOR32.SYS SOUK.CFG"
    return "env KESTREL=DOOR32 KESTREL_COM1=fd:%H KESTREL_DROPFILE=%NDOOR32.SYS souk SOUK.CFG"


def bad_door_command(command):
    """The same with a configuration whose drop file (its line 1) does not exist."""
    return re.sub(r" --dropfile \S+| KESTREL_DROPFILE=\S+", "", command).replace("SOUK.CFG", "BAD.CFG")


class Synchronet:
    def __init__(self, sbbsdir, door_prefix, shop, user="sbbs", port=None, command=None, bad_command=None):
        self.sbbsdir = os.path.realpath(sbbsdir)
        self.door_prefix = os.path.realpath(door_prefix)
        self.souk = os.path.join(self.door_prefix, "bin", "souk")
        self.shop = shop
        self.user = user
        self.port = port or free_port()
        self.door_dir = os.path.join(self.sbbsdir, "xtrn", "souk")
        self.command = command or door_command(self.souk)
        self.bad_command = bad_command or bad_door_command(self.command)
        self.log_path = os.path.join(self.sbbsdir, "interop-sbbs.log")
        self.proc = None

    def version(self):
        r = subprocess.run([os.path.join(self.sbbsdir, "exec", "sbbs"), "version"], capture_output=True, text=True,
                           timeout=30, env=self.environment())
        m = re.search(r"Version (\S+)", r.stdout)
        return f"Synchronet {m.group(1)}" if m else "Synchronet (version unknown)"

    def environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("KESTREL", "SBBS"))}
        env["SBBSCTRL"] = os.path.join(self.sbbsdir, "ctrl")
        # kestrel-dsz and lrzsz are found on the BBS's path, as on a system where the door is installed.
        env["PATH"] = os.path.join(self.door_prefix, "bin") + ":" + env.get("PATH", "/usr/bin:/bin")
        env["LANG"] = "C.UTF-8"
        return env

    def prepare(self):
        configure.bbs_settings(self.sbbsdir, self.port, self.user)
        configure.install_door(self.shop, self.door_dir, 4, self.sbbsdir)
        self.secret_key = configure.seal_cards(os.path.join(self.door_prefix, "bin", "souk-orders"), self.door_dir)
        configure.door_settings(self.sbbsdir, self.door_dir, self.command, self.bad_command, self.variants())
        configure.pcboard_files(os.path.join(self.door_prefix, "bin", "kestrel-mkdrop"), self.sbbsdir,
                                self.door_dir)
        made = configure.make_callers(self.sbbsdir)
        pw = pwd.getpwnam(self.user)
        for top in [self.sbbsdir, self.door_dir] + [os.path.join(self.sbbsdir, d) for d in ("data",)]:
            if not os.path.isdir(top):
                os.makedirs(top, exist_ok=True)
            for root, dirs, files in os.walk(top):
                for name in [root] + [os.path.join(root, f) for f in files + dirs]:
                    if not os.path.islink(name):
                        os.lchown(name, pw.pw_uid, pw.pw_gid)
                # the symlinked trees (exec, text, ...) are the source tree's, read-only to the BBS
                dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(root, d))]
        return made

    def variants(self):
        """The other online programs: (code, name, command line, settings, drop-file type)."""
        c = configure
        guide = c.GUIDE_SETTINGS
        return [
            ("SOUKDEF", "The Souk (line from DOOR32.SYS)", re.sub(r" --line \S+| KESTREL_COM1=\S+", "", self.command),
             guide, c.XTRN_DOOR32),
            ("SOUKPCB", "The Souk (PCBOARD.SYS)",
             self.command.replace("DOOR32", "PCBOARD").replace("DOOR32.SYS", "PCBOARD.SYS"), guide, c.XTRN_PCBOARD),
            ("SOUKIO", "The Souk (Standard I/O)", self.command.replace("fd:%H", "stdio"),
             guide | c.XTRN_STDIO | c.XTRN_NOECHO, c.XTRN_DOOR32),
            ("SOUKIOP", "The Souk (Standard I/O, PCBOARD.SYS)",
             self.command.replace("fd:%H", "stdio").replace("DOOR32", "PCBOARD").replace("DOOR32.SYS", "PCBOARD.SYS"),
             guide | c.XTRN_STDIO | c.XTRN_NOECHO, c.XTRN_PCBOARD),
            ("SOUKTEL", "The Souk (telnet line)", self.command.replace("fd:%H", "telnet:fd:%H"), guide,
             c.XTRN_DOOR32),
            ("SOUKXLAT", "The Souk (translated)", self.command, guide & ~c.XTRN_BIN, c.XTRN_DOOR32),
        ]

    def start(self, timeout=60):
        log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([os.path.join(self.sbbsdir, "exec", "sbbs"), "nd", "t!"],
                                     cwd=os.path.join(self.sbbsdir, "ctrl"), env=self.environment(),
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        log.close()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"sbbs ended with status {self.proc.returncode}; see {self.log_path}")
            log = self.log()
            if f"Telnet Server listening on socket 127.0.0.1 port {self.port}" in log \
                    and "Terminal Server thread started" in log:
                return
            time.sleep(0.2)
        raise RuntimeError(f"sbbs did not listen on {self.port} within {timeout} s; see {self.log_path}")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def doors(self):
        """Pids of the souk processes running now."""
        pids = []
        for name in os.listdir("/proc"):
            if name.isdigit():
                try:
                    if os.path.realpath(f"/proc/{name}/exe") == os.path.realpath(self.souk):
                        pids.append(int(name))
                except OSError:
                    pass
        return pids
