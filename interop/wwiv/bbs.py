"""A WWIV system for interop runs: made fresh from a build, configured as
docs/sysop-guide.md says, its telnet server (wwivd) on 127.0.0.1 only, run as
the user `wwiv`.

Nothing here reaches beyond loopback: wwivd's telnet port is bound to
127.0.0.1 (build.sh patches the listener), SSH, BINKP, HTTP, network
callouts, the beginday event and the DNS blocklists are off.
"""
import json
import os
import pwd
import shutil
import signal
import subprocess
import time

USER = "wwiv"
BINARIES = {"bbs": "bbs/bbs", "wwivd": "wwivd/wwivd", "wwivconfig": "wwivconfig/wwivconfig",
            "wwivutil": "wwivutil/wwivutil"}
DATA = ("data", "gfiles", "menus", "scripts")


def as_wwiv():
    """preexec_fn: become the BBS's user."""
    pw = pwd.getpwnam(USER)
    os.setgroups([])
    os.setgid(pw.pw_gid)
    os.setuid(pw.pw_uid)


def ensure_user(home):
    try:
        pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--home-dir", home, "--no-create-home", "--shell",
                        "/usr/sbin/nologin", USER], check=True)


def chown_tree(path):
    pw = pwd.getpwnam(USER)
    for root, dirs, files in os.walk(path):
        for name in [root] + [os.path.join(root, n) for n in dirs + files]:
            os.lchown(name, pw.pw_uid, pw.pw_gid)


def edit_json(path, change):
    with open(path) as f:
        data = json.load(f)
    change(data)
    with open(path, "w") as f:
        json.dump(data, f, indent=2)


class Wwiv:
    def __init__(self, work, run_dir, port):
        self.work = work          # build.sh's directory: src/ and build/
        self.root = run_dir
        self.dir = os.path.join(run_dir, "bbs")
        self.port = port
        self.log_path = os.path.join(run_dir, "wwivd.out")
        self.proc = None

    def version(self):
        try:
            with open(os.path.join(self.work, "src", ".wwiv-version")) as f:
                tag = f.read().strip()
        except OSError:
            tag = "unknown"
        return tag

    def make(self):
        """A new BBS in run_dir/bbs: binaries, the install's data files, wwivconfig --initialize."""
        ensure_user(self.root)
        if os.path.exists(self.dir):
            shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        for name, rel in BINARIES.items():
            shutil.copy2(os.path.join(self.work, "build", rel), os.path.join(self.dir, name))
        install = os.path.join(self.work, "src", "install")
        for d in DATA:
            shutil.copytree(os.path.join(install, d), os.path.join(self.dir, d))
        for ini in os.listdir(os.path.join(install, "inifiles")):
            shutil.copy2(os.path.join(install, "inifiles", ini), self.dir)
        chown_tree(self.root)
        # wwivconfig draws with curses even for --initialize: give it a terminal.
        subprocess.run(["script", "-qec", "./wwivconfig --initialize", "/dev/null"], cwd=self.dir,
                       env={"PATH": os.environ["PATH"], "TERM": "xterm", "HOME": self.root},
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       preexec_fn=as_wwiv, check=True, timeout=60)
        if not os.path.exists(os.path.join(self.dir, "config.json")):
            raise RuntimeError("wwivconfig --initialize wrote no config.json")

    def configure(self, chains, nodes=3):
        """Loopback only, nothing timed, a short new-user application, and the given chains."""
        def system(c):
            cfg = c["config"]
            cfg["systemname"] = "Interop WWIV"
            cfg["sysopname"] = "Sam Sysop"
            for k in cfg["newuser_config"]:
                cfg["newuser_config"][k] = "unused"
        edit_json(os.path.join(self.dir, "config.json"), system)

        def daemon(w):
            d = w["wwivd"]
            d.update(telnet_port=self.port, ssh_port=-1, binkp_port=-1, do_network_callouts=False,
                     do_beginday_event=False, http_port=-1, http_address="127.0.0.1")
            d["blocking"].update(use_dns_rbl=False, use_dns_cc=False, auto_blocklist=False,
                                 max_concurrent_sessions=nodes, use_badip_txt=False, use_goodip_txt=False)
            for b in d["bbses"]:
                b["start_node"], b["end_node"] = 1, nodes
        edit_json(os.path.join(self.dir, "data", "wwivd.json"), daemon)
        self.write_chains(chains)

    def write_chains(self, chains):
        entries = []
        for c in chains:
            entry = {"filename": c["filename"], "description": c["description"], "exec_mode": c.get("exec_mode", "none"),
                     "dir": "bbs", "ansi": False, "local_only": False, "multi_user": c.get("multi_user", True),
                     "acs": "", "regby": [], "usage": 0, "local_console_cp437": False, "pause": c.get("pause", False)}
            entries.append(entry)
        path = os.path.join(self.dir, "data", "chains.json")
        with open(path, "w") as f:
            json.dump({"version": 1, "chains": entries}, f, indent=2)
        chown_tree(os.path.join(self.dir, "data"))

    def start(self):
        self.log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(["./wwivd"], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, preexec_fn=as_wwiv, start_new_session=True,
                                     env={"PATH": "/usr/bin:/bin", "HOME": self.root, "TERM": "dumb"})
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.listening():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.2)
        raise RuntimeError(f"wwivd is not listening on 127.0.0.1:{self.port}; see {self.log_path}")

    def listening(self):
        out = subprocess.run(["ss", "-Hltn", f"sport = :{self.port}"], capture_output=True, text=True).stdout
        return f"127.0.0.1:{self.port}" in out

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        if self.proc:
            self.log.close()

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")
