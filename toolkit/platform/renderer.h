// Shows a ScreenModel on a real terminal. The ncurses renderer paints only what
// changed since the last frame; a headless console has no renderer at all.
#pragma once

#include <memory>

#include "screen_model.h"

namespace kestrel::platform {

class Renderer {
public:
    virtual ~Renderer() = default;
    // Brings the terminal up to date with the model.
    virtual void render(const ScreenModel& screen) = 0;
    // Gives the terminal back (for a shell) and takes it again; after resume()
    // the next render() repaints the whole screen.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // Restores the terminal for good; safe to call more than once.
    virtual void shutdown() = 0;
};

// A renderer on the terminal whose input is in_fd and output is out_fd
// (normally 0 and 1). Returns nullptr when the terminal cannot be set up.
std::unique_ptr<Renderer> make_terminal_renderer(int in_fd, int out_fd);

// Async-signal-safe restore of the terminal the renderer took, for a fatal
// signal: attributes, cursor and the terminal modes.
void emergency_terminal_restore();

}  // namespace kestrel::platform
