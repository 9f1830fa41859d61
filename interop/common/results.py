"""The table of an interop run: one row per step, printed as Markdown.

A row passes, fails, or is "cannot": a step the BBS cannot do, with the
reason, which counts as neither. Rows are added whole with add(), by a
step that runs a function returning (passed, seen), or by a step whose body
fills the row in:

    results.step("door start", "the first question", lambda: (True, "in 0.4 s"))
    with results.step("log-on", "the main menu") as row:
        ...
        row.seen = "main menu after 1.2 s"   # row.status = "FAIL" fails it
    results.cannot("Zmodem download", "the file, byte for byte", "the BBS re-encodes every byte")
    print(results.table())
"""
import contextlib
import sys
import time
import traceback

CANNOT = "cannot"


class Row:
    def __init__(self, step, expected, seen="", status=None):
        self.step, self.expected, self.seen, self.status = step, expected, seen, status


class Results:
    def __init__(self, title):
        self.title = title
        self.rows = []

    def _report(self, row):
        print(f"{row.status}  {row.step}: {row.seen}", file=sys.stderr, flush=True)

    def add(self, step, expected, seen, passed):
        """passed: True, False or CANNOT; returns it."""
        status = CANNOT if passed == CANNOT else "pass" if passed else "FAIL"
        row = Row(step, expected, " ".join(str(seen).split()), status)
        self.rows.append(row)
        self._report(row)
        return passed

    def cannot(self, step, expected, why):
        self.add(step, expected, why, CANNOT)

    def step(self, step, expected, body=None):
        """With body: runs body(), which returns (passed, seen); an exception
        it raises is the failure seen. Without: a context for a row that
        passes unless its body raises or sets row.status to "FAIL"."""
        if body is None:
            return self._row_step(step, expected)
        t0 = time.monotonic()
        try:
            passed, seen = body()
        except Exception as e:  # noqa: BLE001 - every failure is a row of the table
            passed, seen = False, f"{type(e).__name__}: {e}"
            traceback.print_exc()
        return self.add(step, expected, f"{seen} ({time.monotonic() - t0:.1f} s)", passed)

    @contextlib.contextmanager
    def _row_step(self, step, expected):
        row = Row(step, expected)
        self.rows.append(row)
        print(f"--- {step}", file=sys.stderr, flush=True)
        try:
            yield row
            if row.status is None:
                row.status = "pass"
        except Exception as e:  # noqa: BLE001 - every failure is a row of the table
            row.status = "FAIL"
            first = str(e).strip().splitlines()
            row.seen = (row.seen + "; " if row.seen else "") + (first[0] if first else type(e).__name__)
            traceback.print_exc(file=sys.stderr)
        row.seen = " ".join(str(row.seen).split())
        self._report(row)

    def guarded(self, name, body, *args):
        """Runs body(*args), whose steps make their own rows; a failure
        outside them (a call that never reaches its first step) is a row."""
        try:
            body(*args)
        except Exception as e:  # noqa: BLE001
            first = str(e).strip().splitlines()
            traceback.print_exc(file=sys.stderr)
            self.add(name, "the steps reached", first[0] if first else type(e).__name__, False)

    def failed(self):
        return sum(1 for r in self.rows if r.status == "FAIL")

    def table(self):
        def cell(text):
            return str(text).replace("|", "\\|")
        lines = [f"{self.title}", "", "| Step | Expected | Seen | Result |", "|---|---|---|---|"]
        for r in self.rows:
            lines.append(f"| {cell(r.step)} | {cell(r.expected)} | {cell(r.seen)} | {r.status} |")
        done = [r for r in self.rows if r.status != CANNOT]
        closing = f"{len(done) - self.failed()} of {len(done)} steps passed."
        if len(done) < len(self.rows):
            closing += f" {len(self.rows) - len(done)} cannot be done on this BBS."
        lines += ["", closing]
        return "\n".join(lines)
