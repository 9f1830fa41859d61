"""The table of an interop run: one row per step, printed as Markdown."""
import sys
import time
import traceback


class Results:
    def __init__(self, title):
        self.title = title
        self.rows = []  # (step, expected, seen, passed)

    def add(self, step, expected, seen, passed):
        self.rows.append((step, expected, " ".join(str(seen).split()), bool(passed)))
        print(f"{'pass' if passed else 'FAIL'}  {step}: {seen}", file=sys.stderr, flush=True)
        return passed

    def step(self, step, expected, body):
        """Runs body(), which returns (passed, seen); an exception it raises is the failure seen."""
        t0 = time.monotonic()
        try:
            passed, seen = body()
        except Exception as e:  # noqa: BLE001 - every failure is a row of the table
            passed, seen = False, f"{type(e).__name__}: {e}"
            traceback.print_exc()
        return self.add(step, expected, f"{seen} ({time.monotonic() - t0:.1f} s)", passed)

    def failed(self):
        return sum(1 for r in self.rows if not r[3])

    def table(self):
        def cell(text):
            return str(text).replace("|", "\\|")
        lines = [f"{self.title}", "", "| Step | Expected | Seen | Result |", "|---|---|---|---|"]
        for step, expected, seen, passed in self.rows:
            lines.append(f"| {cell(step)} | {cell(expected)} | {cell(seen)} | {'pass' if passed else 'FAIL'} |")
        lines += ["", f"{len(self.rows) - self.failed()} of {len(self.rows)} steps passed."]
        return "\n".join(lines)
