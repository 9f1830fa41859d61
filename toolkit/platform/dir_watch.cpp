/*
 * Directory changes are read from a non-blocking inotify descriptor and translated between the
 * kernel's bits and the events of DirWatch. After open, add returns the watch number that later
 * marks each Change; take collects what is queued, while drain throws it away. Without an open
 * descriptor, add returns -1 and the others do nothing.
 */
#include "platform/dir_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace kestrel::platform {

namespace {

uint32_t mask_of(uint32_t events) {
    uint32_t mask = IN_ONLYDIR;
    if (events & DirWatch::Created) mask |= IN_CREATE | IN_MOVED_TO;
    if (events & DirWatch::Removed) mask |= IN_DELETE | IN_MOVED_FROM;
    if (events & DirWatch::Written) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    if (events & DirWatch::SelfGone) mask |= IN_DELETE_SELF | IN_MOVE_SELF;
    return mask;
}

uint32_t events_of(uint32_t mask) {
    uint32_t events = 0;
    if (mask & (IN_CREATE | IN_MOVED_TO)) events |= DirWatch::Created;
    if (mask & (IN_DELETE | IN_MOVED_FROM)) events |= DirWatch::Removed;
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) events |= DirWatch::Written;
    // IN_IGNORED arrives when a watch has ended, also after remove, so SelfGone can follow a
    // deliberate removal.
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) events |= DirWatch::SelfGone;
    if (mask & IN_Q_OVERFLOW) events |= DirWatch::Overflow;
    return events;
}

}  // namespace

bool DirWatch::open() {
    if (fd_ < 0) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd_ >= 0;
}

void DirWatch::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int DirWatch::add(const std::string& path, uint32_t events) {
    if (fd_ < 0) return -1;
    // Adding a directory already watched returns the same number and replaces its events.
    return inotify_add_watch(fd_, path.c_str(), mask_of(events));
}

int DirWatch::add(int dir_fd, uint32_t events) { return add("/proc/self/fd/" + std::to_string(dir_fd), events); }

void DirWatch::remove(int watch) {
    if (fd_ >= 0 && watch >= 0) inotify_rm_watch(fd_, watch);
}

std::vector<DirWatch::Change> DirWatch::take() {
    std::vector<Change> changes;
    if (fd_ < 0) return changes;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        // An empty queue gives -1 with EAGAIN, the usual way out; other errors end the loop alike,
        // keeping what was gathered.
        if (n <= 0) return changes;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            // len counts the NUL padding after the name, so it gives the step to the next record
            // but not the name's length.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            changes.push_back(Change{e->wd, events_of(e->mask), e->len ? std::string(e->name) : std::string()});
        }
    }
}

void DirWatch::drain() {
    if (fd_ < 0) return;
    char buf[4096];
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
}

}  // namespace kestrel::platform
