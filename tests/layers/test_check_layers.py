#!/usr/bin/env python3
"""The layer check finds what is planted in a tree of its own, and nothing else."""
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

# (file, its text, what the check must say of it: a line, a set of lines, or None)
CASES = [
    ("core/state.h", '#include "kestrel/kestrel.h"\n#include "platform/clock.h"\n', None),
    ("util/strings.cpp", '#include "core/state.h"\n#include "util/dos_names.h"\n', None),
    ("terminal/colors.cpp", '#include <string>\n#include "io/io.h"\n', None),
    ("util/lock_wait.cpp", '#include "core/state.h"\n#include "terminal/terminal_internal.h"\n',
     "toolkit/src/util/lock_wait.cpp:2: util -> terminal (upward)"),
    ("io/io.cpp", '  #  include "console/monitor_server.h"\n',
     "toolkit/src/io/io.cpp:1: io -> console (upward)"),
    ("core/failure_sites.h", '#include "exit/exit_state.h" // the handler\n',
     "toolkit/src/core/failure_sites.h:1: core -> exit (upward)"),
    ("session/run.cpp", '#include "door/wiring.h"\n', "toolkit/src/session/run.cpp:1: session -> door (upward)"),
    ("terminal/x.cpp", '#include "games/high_score.h"\n', "toolkit/src/terminal/x.cpp:1: terminal -> games (upward)"),
    ("extra/thing.cpp", '#include "core/state.h"\n', "toolkit/src/extra/thing.cpp:1: extra -> core (extra is in no layer)"),
    ("stray.cpp", '#include "core/state.h"\n', "toolkit/src/stray.cpp:1: src -> core (the top of src is in no layer)"),
    ("util/y.cpp", '#include "other/z.h"\n', "toolkit/src/util/y.cpp:1: util -> other (other/z.h is in no layer)"),
    ("util/z.cpp", '#include "state.h"\n', "toolkit/src/util/z.cpp:1: util -> state.h (state.h is in no layer)"),
    # Calls of public procedures: EXITG is defined in exit, CHK_CARR in supervision.
    ("exit/exit.cpp", "void EXITG() {\n    CHK_CARR();\n}\n", None),
    ("supervision/supervision.cpp", "void CHK_CARR() {\n    if (x) kestrel::EXITG();\n}\n",
     "toolkit/src/supervision/supervision.cpp:2: supervision -> exit (calls EXITG, defined above)"),
    ("terminal/calls.cpp",
     'void f() {\n    // CHK_CARR();\n    s = "EXITG()";\n    o.EXITG();\n    p->CHK_CARR();\n    CHK_CARR ();\n}\n',
     "toolkit/src/terminal/calls.cpp:6: terminal -> supervision (calls CHK_CARR, defined above)"),
    # Writes to a folder's state: its own, reads and comparisons pass.
    ("terminal/own.cpp", "void g() {\n    terminal_state.CURKEY.clear();\n    terminal_state = {};\n}\n", None),
    ("console/reads.cpp",
     "void h() {\n    if (terminal_state.INMODE == m) x = terminal_state.CURROW;\n    f(terminal_state.LOCALSEQ);\n}\n",
     None),
    ("console/writes.cpp", "void k() {\n    terminal_state.INMODE = m;\n    detail::supervision_state.CREDIT += 1;\n}\n",
     {"toolkit/src/console/writes.cpp:2: console -> terminal (writes terminal_state; call the terminal folder)",
      "toolkit/src/console/writes.cpp:3: console -> supervision (writes supervision_state; call the supervision folder)"}),
    ("session/more_writes.cpp",
     "void m() {\n    ++supervision_state.IDLEWARN;\n    terminal_state.LOCALLINE.clear();\n    exit_state = {};\n}\n",
     {"toolkit/src/session/more_writes.cpp:2: session -> supervision (writes supervision_state; call the supervision folder)",
      "toolkit/src/session/more_writes.cpp:3: session -> terminal (writes terminal_state; call the terminal folder)",
      "toolkit/src/session/more_writes.cpp:4: session -> exit (writes exit_state; call the exit folder)"}),
]
API = "#define KESTREL_API\nKESTREL_API void EXITG();\nKESTREL_API void CHK_CARR();\nKESTREL_API int NOT_DEFINED(int n);\n"


def main():
    with tempfile.TemporaryDirectory() as root:
        src = pathlib.Path(root) / "toolkit" / "src"
        for name, text, _ in CASES:
            path = src / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        include = pathlib.Path(root) / "toolkit" / "include" / "kestrel"
        include.mkdir(parents=True)
        (include / "kestrel.h").write_text(API)
        found = (set(check_layers.arrows(src)) | set(check_layers.upward_calls(src, include)) |
                 set(check_layers.foreign_state_writes(src)))
    wanted = set()
    for _, _, said in CASES:
        if said:
            wanted |= said if isinstance(said, set) else {said}
    missed, extra = wanted - found, found - wanted
    for line in sorted(missed):
        print("not found:", line)
    for line in sorted(extra):
        print("found, not planted:", line)
    return 1 if missed or extra else 0


if __name__ == "__main__":
    sys.exit(main())
