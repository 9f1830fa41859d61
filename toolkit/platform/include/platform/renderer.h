// Shows a ScreenModel on a real terminal. The ncurses renderer paints only what
// changed since the last frame, and rings the terminal's bell for each bell
// the model counted; a headless console has no renderer at all. A terminal
// of fewer than 25 rows shows the console's bottom rows, the status lines
// with them; one narrower than 80 columns shows a warning on its top row.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "screen_model.h"

namespace kestrel::platform {

class Renderer {
public:
    virtual ~Renderer() = default;
    // Brings the terminal up to date with the model.
    virtual void render(const ScreenModel& screen) = 0;
    // Gives the terminal back (for a shell) and takes it again. The screen is
    // brought up to date first, and its rows above the cursor stay in view
    // with the terminal's cursor below them, where the shell starts. After
    // resume() the next render() repaints the whole screen.
    virtual void suspend(const ScreenModel& screen) = 0;
    virtual void resume() = 0;
    // Restores the terminal for good; safe to call more than once. With a
    // screen, its text stays in view, as a PC's screen did after a program.
    virtual void shutdown(const ScreenModel* last = nullptr) = 0;
};

// A renderer on the terminal whose input is in_fd and output is out_fd
// (normally 0 and 1), drawn for TERM or a built-in choice. Returns nullptr
// when the terminal cannot be set up. tell, when given, hears what the sysop
// should be told, before the terminal is taken: the choice made for an
// unknown TERM, or why there is no renderer.
using Tell = std::function<void(const std::string&)>;
std::unique_ptr<Renderer> make_terminal_renderer(int in_fd, int out_fd, const Tell& tell = {});

// Async-signal-safe restore of the terminal the renderer took, for a fatal
// signal: attributes, cursor and the terminal modes.
void emergency_terminal_restore();

}  // namespace kestrel::platform
