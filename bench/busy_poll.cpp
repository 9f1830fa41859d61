// The reference for the idle figures: a loop that polls its input without
// ever sleeping, the way a door that busy-waits would.
#include <poll.h>

#include <chrono>
#include <cstdlib>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    pollfd fd{0, POLLIN, 0};
    while (std::chrono::steady_clock::now() < end) ::poll(&fd, 1, 0);
    return 0;
}
