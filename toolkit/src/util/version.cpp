/*
 * Returns KESTREL_VERSION as a C string that callers must not modify.
 */
#include "kestrel/kestrel.h"

namespace kestrel {

const char* toolkit_version() { return KESTREL_VERSION; }

}  // namespace kestrel
