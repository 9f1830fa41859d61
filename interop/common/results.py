"""The table of an interop run: one row per step, printed as Markdown."""
import sys


class Results:
    def __init__(self, title):
        self.title = title
        self.rows = []  # (step, expected, seen, passed)

    def add(self, step, expected, seen, passed):
        self.rows.append((step, expected, " ".join(str(seen).split()), bool(passed)))
        print(f"{'pass' if passed else 'FAIL'}  {step}: {seen}", file=sys.stderr, flush=True)
        return passed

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
