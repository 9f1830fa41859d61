#!/bin/sh
# The library's system calls are the platform layer's: toolkit/src and souk/
# include no system header and call no system function of their own. Prints
# each offending line and fails when there is one.
#
#   system_calls.sh SOURCE-DIR
set -u
src=${1:?usage: system_calls.sh SOURCE-DIR}
dirs="$src/toolkit/src $src/souk"

headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|fcntl|sys/|poll|dirent|signal|termios|netinet|arpa|pty|pwd|grp|spawn)'
# Calls by the global name (::read), and system functions the code has no
# function of its own by the name of, however they are called.
global='(^|[^A-Za-z0-9_:])::(open|openat|close|read|write|pread|pwrite|readv|writev|lseek|fsync|fdatasync|ftruncate|truncate|unlink|unlinkat|rmdir|mkdir|mkdirat|rename|renameat|link|symlink|stat|lstat|fstat|fstatat|chmod|fchmod|chown|fchown|socket|bind|listen|accept|accept4|connect|send|recv|poll|select|pipe|pipe2|dup|dup2|fcntl|ioctl|kill|fork|waitpid|getpid|geteuid|getuid|isatty|access|umask|getcwd|chdir)[[:space:]]*\('
plain='(^|[^A-Za-z0-9_.>:])(openat|pread|pwrite|fstat|lstat|fstatat|fchmod|ftruncate|fsync|fdatasync|unlinkat|mkdirat|mkdtemp|opendir|fdopendir|readdir|closedir|inotify_[a-z_]+|sigaction|sigprocmask|pthread_sigmask|pipe2|accept4|getsockopt|setsockopt|copy_file_range|getcwd|isatty|geteuid|getuid|getpid|umask|fcntl|ioctl|waitpid|execvp?e?|tcgetattr|tcsetattr|flock|dup2?)[[:space:]]*\('

found=$(grep -rnE --include='*.cpp' --include='*.h' "$headers" $dirs)
calls=$(grep -rnE --include='*.cpp' --include='*.h' "$global|$plain" $dirs | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//')
status=0
if [ -n "$found" ]; then
    echo "system headers outside toolkit/platform:"
    echo "$found"
    status=1
fi
if [ -n "$calls" ]; then
    echo "system calls outside toolkit/platform:"
    echo "$calls"
    status=1
fi
exit $status
