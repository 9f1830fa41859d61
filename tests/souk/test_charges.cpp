#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "charges.h"
#include "door.h"
#include "kestrel/kestrel.h"
#include "support/fixtures.h"
#include "support/harness.h"

using namespace kestrel;
using namespace souk;
using testsupport::Session;

namespace {

const Carrier& USMail = Carriers[0];
const Carrier& UPSBrown = Carriers[1];
const Carrier& FedEx = Carriers[3];

// Rates of the carrier's size, rate(i) = base + step * i.
Rates linear(const Carrier& c, float A, float B, float C, float base, float step) {
    Rates r{A, B, C, {}};
    for (int i = 1; i <= c.largest; ++i) r.rate.push_back(base + step * static_cast<float>(i));
    return r;
}

TEST(ParcelSplit, FewestParcelsWithinTheLargestWeight) {
    struct Case {
        int weight, largest, n, w;
    };
    const Case cases[] = {
        {1, 70, 1, 1},     {70, 70, 1, 70},    {71, 70, 2, 36},    {140, 70, 2, 70},
        {141, 70, 3, 47},  {150, 150, 1, 150}, {300, 150, 2, 150}, {301, 150, 3, 101},
    };
    for (const auto& c : cases) {
        Parcels p = parcel_split(c.weight, c.largest);
        EXPECT_EQ(p.n, c.n) << c.weight << "/" << c.largest;
        EXPECT_EQ(p.w, c.w) << c.weight << "/" << c.largest;
    }
    for (int largest : {70, 150}) {
        for (int weight = 1; weight <= 32767; weight += weight < 2000 ? 1 : 97) {
            Parcels p = parcel_split(weight, largest);
            ASSERT_LE(p.w, largest) << weight;
            ASSERT_GE(p.n * p.w, weight) << weight;
            ASSERT_LT((p.n - 1) * largest, weight) << weight << ": one parcel fewer would do";
        }
    }
}

TEST(WeightUnits, AFractionCountsAsAWholeUnitFromOneHundredth) {
    const std::pair<float, int16_t> cases[] = {
        {0.5f + 0.2f, 1}, {1.00f + 1.00f, 2},  {2.005f, 2},          {0.0f, 0},
        {0.005f, 0},      {3.5f, 4},           {-2.0f, -2},          {1e9f, 32767},
        {-1e9f, -32768},  {std::numeric_limits<float>::infinity(), 32767},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (auto [sum, units] : cases) EXPECT_EQ(weight_units(sum), units) << sum;
}

TEST(Hundreds, OfOrderValue) {
    const std::pair<float, float> cases[] = {{0.0f, 0}, {0.50f, 0}, {50, 1}, {100, 1}, {100.50f, 1}, {110, 2},
                                             {150, 2},  {250, 3},   {999.99f, 10}};
    for (auto [subtotal, h] : cases) EXPECT_EQ(hundreds(subtotal), h) << subtotal;
}

TEST(CarrierCharges, USMailPerParcelFeesAndCODPerHundred) {
    // rate(36) = 19: two parcels of 36 units.
    Rates r = linear(USMail, 1.5f, 0.40f, 0.50f, 1, 0.5f);
    auto c = carrier_charges(USMail, r, 71, 3);
    EXPECT_FLOAT_EQ(c[0], 2 * 19 + 2 * 1.5f + 3 * 0.40f);
    EXPECT_FLOAT_EQ(c[1], 2 * 19 + 2 * 1.5f + 3 * 0.50f);
    EXPECT_NEAR(c[1] - c[0], 3 * (0.50f - 0.40f), 1e-5);
}

TEST(CarrierCharges, UPSAddsTheCODFeeOnce) {
    Rates r = linear(UPSBrown, 0.5f, 0.30f, 3.50f, 1, 0.5f);
    struct Case {
        int16_t weight;
        float parcels, rate;
    };
    const Case cases[] = {{141, 3, 24.5f}, {140, 2, 36}, {5, 1, 3.5f}};
    for (const auto& c : cases) {
        auto charges = carrier_charges(UPSBrown, r, c.weight, 2);
        EXPECT_FLOAT_EQ(charges[0], c.parcels * c.rate + c.parcels * 0.5f + 2 * 0.30f) << c.weight;
        EXPECT_FLOAT_EQ(charges[1] - charges[0], 3.50f) << c.weight;
    }
}

TEST(CarrierCharges, FedExInsuranceIsAtLeastTwoFifty) {
    // rate(150) = 76, rate(10) = 11; no per-parcel fee.
    Rates r = linear(FedEx, 9, 0.40f, 9, 1, 0.5f);
    r.A = r.C = 0;
    EXPECT_FLOAT_EQ(carrier_charges(FedEx, r, 300, 3)[0], 2 * 76 + 2.50f);
    EXPECT_FLOAT_EQ(carrier_charges(FedEx, r, 300, 8)[0], 2 * 76 + 3.20f);
    EXPECT_FLOAT_EQ(carrier_charges(FedEx, r, 10, 0)[0], 6 + 2.50f);
    EXPECT_EQ(carrier_charges(FedEx, r, 300, 8)[1], 0);
}

TEST(CarrierCharges, SwitchedOffByAFirstRateOfZeroOrNoWeight) {
    for (const Carrier& carrier : Carriers) {
        Rates on = linear(carrier, 1, 1, 1, 1, 1);
        Rates off = on;
        off.rate[0] = 0;
        EXPECT_EQ(carrier_charges(carrier, off, 20, 1), (std::array<float, 2>{0, 0})) << carrier.file;
        EXPECT_EQ(carrier_charges(carrier, on, 0, 1), (std::array<float, 2>{0, 0})) << carrier.file;
        EXPECT_EQ(carrier_charges(carrier, on, -5, 1), (std::array<float, 2>{0, 0})) << carrier.file;
        EXPECT_GT(carrier_charges(carrier, on, 20, 1)[0], 0) << carrier.file;
    }
}

TEST(RatesFromItems, FeeItemsInTheCarriersOrder) {
    std::vector<float> items;
    for (int i = 1; i <= 152; ++i) items.push_back(static_cast<float>(i));
    Rates mail = rates_from_items(USMail, items);
    EXPECT_EQ(mail.A, 1);
    EXPECT_EQ(mail.B, 2);
    EXPECT_EQ(mail.C, 3);
    ASSERT_EQ(mail.rate.size(), 70u);
    EXPECT_EQ(mail.rate.front(), 4);
    EXPECT_EQ(mail.rate.back(), 73);
    Rates fedex = rates_from_items(FedEx, items);
    EXPECT_EQ(fedex.A, 0);
    EXPECT_EQ(fedex.B, 1);
    EXPECT_EQ(fedex.C, 0);
    ASSERT_EQ(fedex.rate.size(), 150u);
    EXPECT_EQ(fedex.rate.front(), 3);
    EXPECT_EQ(fedex.rate.back(), 152);
    Rates shorter = rates_from_items(USMail, {1, 2});
    EXPECT_EQ(shorter.C, 0);
    EXPECT_EQ(shorter.rate.size(), 70u);
}

TEST(Single, ClampsOutsideNumbers) {
    EXPECT_EQ(single(24.95), 24.95f);
    EXPECT_EQ(single(1e300), std::numeric_limits<float>::max());
    EXPECT_EQ(single(-1e300), -std::numeric_limits<float>::max());
    EXPECT_EQ(single(std::nan("")), 0);
}

// ---- Pricing from the rate files ----

std::vector<std::pair<int16_t, int16_t>> failures;

Resume record_failure(int16_t code, int16_t location) {
    failures.emplace_back(code, location);
    throw ProgramEnd{exit_status::Failure};
}

// A rate file: the fee items on one line, then the rates ten to a line.
std::string rate_file(const std::vector<std::string>& fees, const std::function<std::string(int)>& rate, int count,
                      const std::string& eol = "\r\n") {
    std::string text;
    for (std::size_t i = 0; i < fees.size(); ++i) text += (i ? "," : "") + fees[i];
    for (int i = 1; i <= count; ++i) text += (i % 10 == 1 ? eol : std::string(",")) + rate(i);
    return text + eol;
}

std::function<std::string(int)> plus(int base) {
    return [base](int i) { return std::to_string(base + i); };
}

class Pricing : public ::testing::Test {
protected:
    void SetUp() override {
        D = Door{};
        failures.clear();
        set_door_failure_handler(record_failure);
        dir.write("USMAIL", rate_file({"1.00", "0.40", "0.50"}, plus(2), 70));
        dir.write("upsbrown", rate_file({" 0.50", "0.30", "3.50"}, plus(1), 70, "\n"));
        dir.write("UPSBLUE", rate_file({"0", ".25", "4"}, plus(5), 70));
        dir.write("FEDEXP", rate_file({"0.40", "7"}, plus(10), 150));
    }
    void TearDown() override { set_door_failure_handler(nullptr); }

    void cart(const std::vector<std::pair<std::string, std::string>>& prices_weights) {
        D.CARTNEXT = 1;
        for (const auto& [price, weight] : prices_weights) {
            D.CART[static_cast<std::size_t>(D.CARTNEXT - 1)] = {"1", "Lamp", price, weight};
            ++D.CARTNEXT;
        }
    }
    int price() { return s.run_block([] { price_cart(); }); }

    testsupport::ScratchDir dir;
    Session s;
};

TEST_F(Pricing, SevenMethodsFromTheFourRateFiles) {
    cart({{"60.00", "0.5"}, {"90", "0.2"}});
    EXPECT_EQ(price(), -1);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(D.SUBTOTAL, 150);
    EXPECT_EQ(D.WEIGHT, 1);
    // H = 2, one parcel of 1 unit.
    const std::array<float, 7> charges{3 + 1 + 0.8f, 3 + 1 + 1.0f,  2 + 0.5f + 0.6f, 2 + 0.5f + 0.6f + 3.5f,
                                       6 + 0.5f,     6 + 0.5f + 4, 11 + 2.5f};
    const std::array<std::string, 7> texts{"   4.80", "   5.00", "   3.10", "   6.60", "   6.50", "  10.50", "  13.50"};
    for (std::size_t m = 0; m < 7; ++m) {
        EXPECT_FLOAT_EQ(D.CHARGE[m], charges[m]) << m + 1;
        EXPECT_EQ(D.CHARGE_TEXT[m], texts[m]) << m + 1;
    }
    EXPECT_FALSE(channels::is_open(DoorChannel));
}

TEST_F(Pricing, WeightOfTheCart) {
    struct Case {
        const char *w1, *w2;
        int16_t weight;
    };
    const Case cases[] = {{"0.5", "0.2", 1}, {"1.00", "1.00", 2}, {"1.005", "1", 2}, {"abc", "0", 0}, {"71", "", 71}};
    for (const auto& c : cases) {
        cart({{"10", c.w1}, {"10", c.w2}});
        price();
        EXPECT_EQ(D.WEIGHT, c.weight) << c.w1 << " + " << c.w2;
    }
}

TEST_F(Pricing, WeightlessCartIsChargedNothing) {
    D.CHARGE.fill(1);
    cart({{"10", "0"}, {"20", "abc"}});
    EXPECT_EQ(price(), -1);
    EXPECT_EQ(D.WEIGHT, 0);
    EXPECT_EQ(D.SUBTOTAL, 30);
    for (std::size_t m = 0; m < 7; ++m) {
        EXPECT_EQ(D.CHARGE[m], 0) << m + 1;
        EXPECT_EQ(D.CHARGE_TEXT[m], "   0.00") << m + 1;
    }
}

TEST_F(Pricing, FirstRateOfZeroOrNoNumberSwitchesACarrierOff) {
    for (const char* first : {"0", "abc", "0.00"}) {
        dir.write("USMAIL", rate_file({"1.00", "0.40", "0.50"}, [&](int i) { return i == 1 ? first : "3"; }, 70));
        cart({{"10", "2"}});
        price();
        EXPECT_EQ(D.CHARGE[0], 0) << first;
        EXPECT_EQ(D.CHARGE[1], 0) << first;
        EXPECT_EQ(D.CHARGE_TEXT[1], "   0.00") << first;
        EXPECT_GT(D.CHARGE[2], 0) << first;
        EXPECT_GT(D.CHARGE[6], 0) << first;
    }
}

TEST_F(Pricing, UnusableRateFilesAreDoorFailures) {
    struct Case {
        const char* name;
        const char* file;
        std::string content;  // empty: the file is removed
        std::pair<int16_t, int16_t> failure;
    };
    const Case cases[] = {
        {"US Mail missing", "USMAIL", "", {fail::FileNotFound, 2300}},
        {"US Mail empty", "USMAIL", "\r\n", {fail::PastEnd, 2310}},
        {"UPS Blue short", "UPSBLUE", rate_file({"0", ".25", "4"}, plus(5), 69), {fail::PastEnd, 2350}},
        {"Fed Express missing", "FEDEXP", "", {fail::FileNotFound, 2360}},
        {"Fed Express short", "FEDEXP", rate_file({"0.40", "7"}, plus(10), 70), {fail::PastEnd, 2370}},
    };
    for (const auto& c : cases) {
        SetUp();
        std::filesystem::remove(dir.path() + "/" + c.file);
        if (!c.content.empty()) dir.write(c.file, c.content);
        cart({{"10", "2"}});
        EXPECT_EQ(price(), exit_status::Failure) << c.name;
        ASSERT_EQ(failures.size(), 1u) << c.name;
        EXPECT_EQ(failures[0], c.failure) << c.name;
        channels::close(DoorChannel);  // the door's handler closes it
    }
}

}  // namespace
