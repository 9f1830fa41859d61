// Shared set-up of the cashier and order tests: a scratch directory, a caller
// on the line, the door state reset, and helpers for carts and answers.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "door.h"
#include "kestrel/kestrel.h"
#include "support/fixtures.h"
#include "support/harness.h"
#include "support/money.h"

namespace checkout_test {

using souk::D;
using souk::Go;
using souk::Item;
using testsupport::Step;

// Stands in for the door's failure handler with its rule for lock conflicts:
// retried while ERRMODE is 70, 0.3 s apart, up to 50 times. Any other failure
// ends the program.
inline kestrel::Resume retry_locks(int16_t code, int16_t) {
    using kestrel::SB;
    if ((code == kestrel::fail::PermissionDenied || code == kestrel::fail::BadRecordNumber) &&
        SB.ERRMODE == kestrel::errmode::LocksRetried && SB.ERRCOUNT < 50) {
        int16_t tenths = 3;
        kestrel::DELAY_TIME(tenths);
        ++SB.ERRCOUNT;
        return kestrel::Resume::Retry;
    }
    kestrel::channels::close_range(5, 8);
    throw kestrel::ProgramEnd{kestrel::exit_status::Failure};
}

inline void set_cart(const std::vector<Item>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) D.CART[i] = items[i];
    D.CARTNEXT = static_cast<int16_t>(items.size() + 1);
}

inline void set_charges(const std::array<const char*, souk::Methods>& charges) {
    for (std::size_t m = 0; m < charges.size(); ++m) {
        D.CHARGE[m] = testsupport::dec(charges[m]);
        D.CHARGE_TEXT[m] = kestrel::amount_text(D.CHARGE[m]);
    }
}

// The caller answers once the screen shows the prompt (a plain fragment of it).
inline std::vector<Step> answer(const std::string& prompt, const std::string& text) {
    return {testsupport::expect(prompt), testsupport::type(text + "\r")};
}

// The caller presses a key at a pause.
inline std::vector<Step> press() { return {testsupport::expect("continue"), testsupport::type("\r")}; }

inline std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The ship-to form answered with these values in prompt order.
inline std::vector<Step> ship_to(const std::array<std::string, 6>& values = {"Ann Buyer", "1 Main St", "Springfield",
                                                                             "IL", "12345", "(555) 555-1212"}) {
    static const char* const prompts[] = {"Name: ", "Address: ", "City: ", "State: ", "Zip: ", "xxx-xxxx "};
    std::vector<Step> steps;
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto a = answer(prompts[i], values[i]);
        steps.insert(steps.end(), a.begin(), a.end());
    }
    return steps;
}

inline std::vector<Step> card_form(const std::string& name = "Card Holder") {
    return join({answer("Name on Card: ", name), answer("Address: ", "9 Bank Rd"), answer("City: ", "Dayton"),
                 answer("State: ", "OH"), answer("Zip: ", "45400"), answer("xxx-xxxx ", "513-555-0100"),
                 answer("Card No.: ", "4111 1111"), answer("Expiration Date: ", "12/99"),
                 answer("issued card: ", "First Bank"), answer("State of Bank: ", "Dayton OH")});
}

class CheckoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        D = souk::Door{};
        D.OWNER = "Acme";
        D.STREET = "12 Market St";
        D.CITYLINE = "Tulsa, OK 74100";
        s.begin_terminal();
        kestrel::set_door_failure_handler(retry_locks);
        dir.write("CASHIER", "Shipping information\r\n");
        dir.write("GOODBYE", "Come again\r\n");
    }
    void TearDown() override {
        kestrel::set_door_failure_handler(nullptr);
        kestrel::channels::close_all();
    }

    // Runs one screen function with the script; expects it to return.
    Go run(const std::function<Go()>& screen, std::vector<Step> script) {
        Go next = Go::Map;
        int status = s.run_block([&] { next = screen(); }, std::move(script));
        EXPECT_EQ(status, -1) << "the screen ended the program";
        for (const auto& p : s.problems()) ADD_FAILURE() << p;
        return next;
    }

    // Runs a screen that is expected to end the program; returns the status.
    int run_to_end(const std::function<void()>& body, std::vector<Step> script) {
        int status = s.run_block(body, std::move(script));
        for (const auto& p : s.problems()) ADD_FAILURE() << p;
        return status;
    }

    // The caller's text since the last call.
    std::string shown() { return testsupport::strip_ansi(s.take_output()); }

    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }

    testsupport::ScratchDir dir;
    testsupport::Session s;
};

}  // namespace checkout_test
