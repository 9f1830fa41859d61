// What a struct stat says, as the platform layer's FileInfo.
#pragma once

#include <sys/stat.h>

#include "platform/file.h"

namespace kestrel::platform {

FileInfo info_of(const struct stat& st);

}  // namespace kestrel::platform
