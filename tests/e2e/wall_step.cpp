// Preloaded into a door by the end-to-end tests to step its time of day while
// it runs, as an NTP step or `date -s` would, without touching the machine's
// clock. WALL_STEP_FILE names a file of two native int64 offsets in
// nanoseconds that the test rewrites: the first for the time of day, the
// second for the steady clock (a test that lets time pass without waiting
// for it).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

enum Cell { Wall, Steady, Cells };

const std::atomic<int64_t>* offset_cells() {
    static const std::atomic<int64_t>* cells = []() -> const std::atomic<int64_t>* {
        const char* path = std::getenv("WALL_STEP_FILE");
        if (!path) return nullptr;
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        void* map = ::mmap(nullptr, Cells * sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        return map == MAP_FAILED ? nullptr : static_cast<const std::atomic<int64_t>*>(map);
    }();
    return cells;
}

int64_t offset_ns(Cell which) {
    const auto* cells = offset_cells();
    return cells ? cells[which].load(std::memory_order_relaxed) : 0;
}

void shift(timespec& ts, int64_t ns) {
    int64_t total = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec + ns;
    ts.tv_sec = static_cast<time_t>(total / 1000000000);
    ts.tv_nsec = static_cast<long>(total % 1000000000);
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        --ts.tv_sec;
    }
}

using ClockGettime = int (*)(clockid_t, timespec*);

ClockGettime real_clock_gettime() {
    static auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

bool is_wall(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

bool is_steady(clockid_t id) {
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_COARSE || id == CLOCK_MONOTONIC_RAW || id == CLOCK_BOOTTIME;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
    int r = real_clock_gettime()(id, ts);
    if (r == 0 && is_wall(id)) shift(*ts, offset_ns(Wall));
    if (r == 0 && is_steady(id)) shift(*ts, offset_ns(Steady));
    return r;
}

extern "C" int gettimeofday(timeval* tv, void*) {
    timespec ts{};
    int r = clock_gettime(CLOCK_REALTIME, &ts);
    if (r == 0) {
        tv->tv_sec = ts.tv_sec;
        tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
    }
    return r;
}

extern "C" time_t time(time_t* out) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out) *out = ts.tv_sec;
    return ts.tv_sec;
}
