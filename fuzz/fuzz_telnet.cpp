// The telnet layer on what a caller sends. Checks: decoding in two pieces
// gives what decoding whole gives; nothing comes out larger than what went
// in; any bytes encoded for the line decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/telnet.h"

namespace kp = kestrel::platform;

namespace {

struct Out {
    std::string data;
    std::string reply;
};

Out decode(kp::TelnetCodec& codec, std::string_view bytes, std::size_t cut) {
    Out o;
    codec.decode(bytes.substr(0, cut), o.data, o.reply);
    codec.decode(bytes.substr(cut), o.data, o.reply);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the read mode and the cut.
    const bool transfer = data[0] & 1;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = (data[0] >> 1) % (bytes.size() + 1);

    kp::TelnetCodec whole;
    kp::TelnetCodec split;
    for (auto* c : {&whole, &split}) {
        c->start();
        if (transfer) c->set_cr_mode(kp::TelnetCodec::CrMode::Data);
    }
    Out a = decode(whole, bytes, 0);
    Out b = decode(split, bytes, cut);
    if (a.data != b.data || a.reply != b.reply) std::abort();
    if (a.data.size() > bytes.size() || a.reply.size() > bytes.size()) std::abort();

    // The caller's bytes as data: what the door would send them as, read
    // back by a peer in the same state.
    kp::TelnetCodec sender;
    kp::TelnetCodec receiver;
    receiver.set_cr_mode(kp::TelnetCodec::CrMode::Data);
    std::string wire;
    if (transfer) {
        std::string ignored;
        sender.request_binary(ignored);
        receiver.request_binary(ignored);
    }
    sender.encode(bytes, wire);
    sender.end_output(wire);
    Out back;
    receiver.decode(wire, back.data, back.reply);
    if (back.data != bytes || !back.reply.empty()) std::abort();
    return 0;
}
