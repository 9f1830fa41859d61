// The door configuration file through INITIALIZE and the door's own lines 5
// to 8: the whole start-up of The Souk on a local session with sound drop
// files. "%DIR%" in the input stands for the directory that holds them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "door.h"
#include "dropfiles/dropfiles.h"
#include "fuzz_session.h"
#include "kestrel/kestrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::clean();
    std::string cfg(reinterpret_cast<const char*>(data), size);
    const std::string& dir = fuzzsupport::scratch();
    for (std::size_t at = cfg.find("%DIR%"); at != std::string::npos; at = cfg.find("%DIR%", at + dir.size()))
        cfg.replace(at, 5, dir);
    fuzzsupport::write_file("THE-SOUK.CFG", cfg);
    fuzzsupport::write_file("F1", "O,A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P,Q,R,S,T,U,V,W,X\r\n");
    dropfiles::Caller caller;
    caller.local = true;
    dropfiles::write_files(caller, dir);
    ::setenv("KESTREL", "PCBOARD", 1);

    fuzzsupport::Run run(false);
    kestrel::set_door_failure_handler(souk::door_failure);
    std::vector<std::string> words{"souk", "THE-SOUK.CFG"};
    std::vector<char*> argv{words[0].data(), words[1].data(), nullptr};
    run.block([&] { kestrel::run_door(2, argv.data(), souk::door_session); });
    return 0;
}
