// The terminal's calls to the layers above it, through the hooks they fill.
#include "terminal/terminal_internal.h"

namespace kestrel::detail {

namespace {

Overseer overseer{};

void run(void (*hook)()) {
    if (hook) hook();
}

}  // namespace

void oversee_terminal(const Overseer& o) { overseer = o; }

void check_carrier() { run(overseer.check_carrier); }

void check_time() { run(overseer.check_time); }

void show_clock() { run(overseer.show_clock); }

void function_key() { run(overseer.function_key); }

void show_status_lines() { run(overseer.status_lines); }

}  // namespace kestrel::detail
