// Off-line order upload, catalogue download, command help, failure handler.
#include "door.h"

namespace souk {
Go offline_upload() { return Go::Map; }
Go catalogue_download() { return Go::Map; }
void command_help() {}
kestrel::Resume door_failure(int16_t, int16_t) { kestrel::EXITG(); }
}  // namespace souk
