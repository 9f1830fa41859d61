"""The offsets that lib/libwall_step.so, preloaded into a door, adds to its
time of day and to its steady clock; the machine's clocks are not touched."""
import datetime
import os
import struct
import tempfile
import time
import zoneinfo

from caller import Failed


class WallStep:
    def __init__(self, bin_dir, root, zone=None):
        self.lib = os.path.join(os.path.dirname(bin_dir), "lib", "libwall_step.so")
        if not os.path.exists(self.lib):
            raise Failed(f"{self.lib} is not built")
        self.zone = zone
        fd, self.path = tempfile.mkstemp(prefix="wall-offset-", dir=root)
        with os.fdopen(fd, "wb") as f:
            f.write(struct.pack("qq", 0, 0))
        self.offset = 0.0  # of the time of day
        self.steady = 0.0  # of the steady clock

    def _write(self, cell, seconds):
        fd = os.open(self.path, os.O_WRONLY)
        try:
            os.pwrite(fd, struct.pack("q", int(seconds * 1e9)), 8 * cell)
        finally:
            os.close(fd)

    def set(self, offset):
        self.offset = offset
        self._write(0, offset)

    def step(self, seconds):
        self.set(self.offset + seconds)

    def pass_steady(self, seconds):
        """The door's steady clock moves on, as if that much time went by."""
        self.steady += seconds
        self._write(1, self.steady)

    def now(self):
        """The door's time of day, in its zone."""
        return datetime.datetime.fromtimestamp(time.time() + self.offset, zoneinfo.ZoneInfo(self.zone))

    def env(self):
        asan = os.environ.get("ASAN_OPTIONS", "")
        # Under ASan the preloaded library comes before the sanitizer's runtime.
        env = {"LD_PRELOAD": self.lib, "WALL_STEP_FILE": self.path,
               "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}
        if self.zone:
            env["TZ"] = self.zone
        return env
