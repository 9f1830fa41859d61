// The Souk: start-up and floor navigation.
#include "souk.h"

namespace souk {

int door_main(int argc, char** argv) { return kestrel::run_door(argc, argv, [] {}); }

}  // namespace souk
