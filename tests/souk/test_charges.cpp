/*
 * Checks the shipping charges in two layers. The first tests call the arithmetic directly with
 * rates built in memory: splitting a weight into parcels, rounding weights and order values to
 * whole units, and turning rates into a plain and a COD charge. The Pricing tests then write rate
 * files to a scratch directory, fill the cart in the global door state D, run price_cart() in a
 * session and read the results back from D. Failures there go to a handler that records code and
 * location and ends the program, so those tests look at both the returned status and the recorded
 * list. D and that list are shared, so the fixture resets both before each test.
 */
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
#include "support/money.h"

using namespace kestrel;
using namespace souk;
using testsupport::dec;
using testsupport::Session;

namespace {

// These are bound by position, so a new order of the Carriers table would make the tests below use
// the wrong carrier's rules.
const Carrier& USMail = Carriers[0];
const Carrier& UPSBrown = Carriers[1];
const Carrier& FedEx = Carriers[3];

// Rates of the carrier's size, rate(i) = base + step * i.
Rates linear(const Carrier& c, const char* A, const char* B, const char* C, const char* base, const char* step) {
    // The rate list starts empty and the loop fills it up to the carrier's largest weight. rate[0]
    // therefore belongs to one unit: with base 1 and step 0.5 it is 1.5, and the rate for 36
    // units, at index 35, is 19.
    Rates r{dec(A), dec(B), dec(C), {}};
    for (int i = 1; i <= c.largest; ++i) r.rate.push_back(dec(base) + dec(step) * i);
    return r;
}

// All parcels of an order count as equally heavy, w being the weight divided by n and rounded up.
// For 141 units with at most 70 a parcel, two parcels would weigh 71 each, so it takes three of
// 47.
TEST(ParcelSplit, FewestParcelsWithinTheLargestWeight) {
    struct Case {
        std::int64_t weight;
        int largest;
        std::int64_t n, w;
    };
    // clang-format off
    const Case cases[] = {
        {1, 70, 1, 1},       {70, 70, 1, 70},     {71, 70, 2, 36},       {140, 70, 2, 70},
        {141, 70, 3, 47},    {150, 150, 1, 150},  {300, 150, 2, 150},    {301, 150, 3, 101},
        {32767, 70, 469, 70}, {40000, 70, 572, 70}, {40000, 150, 267, 150},
        {1'000'000'000'000, 70, 14'285'714'286, 70},
    };
    // clang-format on
    for (const auto& c : cases) {
        Parcels p = parcel_split(c.weight, c.largest);
        EXPECT_EQ(p.n, c.n) << c.weight << "/" << c.largest;
        EXPECT_EQ(p.w, c.w) << c.weight << "/" << c.largest;
    }
    // Against the rule as stated: from n = 1 up while a parcel is too heavy.
    for (int largest : {70, 150}) {
        // Every weight is tried up to 2000 and every 97th after that, which keeps the slow
        // counting loop affordable.
        for (std::int64_t weight = 1; weight <= 50000; weight += weight < 2000 ? 1 : 97) {
            std::int64_t n = 1, w = weight;
            while (w > largest) {
                ++n;
                // Division rounded up in whole numbers: 71 units in 2 parcels give (2 + 71 - 1) /
                // 2 = 36.
                w = (n + weight - 1) / n;
            }
            Parcels p = parcel_split(weight, largest);
            ASSERT_EQ(p.n, n) << weight;
            ASSERT_EQ(p.w, w) << weight;
        }
    }
}

// The expected values fit adding 0.99 and rounding down. 2.005 becomes 2.995 and gives 2, while
// 3.01 becomes 4.00 and gives 4. The negative cases pin the direction of rounding: -2 becomes
// -1.01, which must give -2, where cutting toward zero would give -1.
TEST(WeightUnits, AFractionCountsAsAWholeUnitFromOneHundredth) {
    // clang-format off
    const std::pair<const char*, std::int64_t> cases[] = {
        {"0.7", 1},   {"2", 2},      {"2.005", 2},  {"0", 0},          {"0.005", 0},      {"0.01", 1},
        {"0.0099", 0}, {"3.5", 4},   {"-2", -2},    {"3.01", 4},       {"40000", 40000},  {"1e9", 1'000'000'000},
        {"-1e9", -1'000'000'000},
    };
    // clang-format on
    for (auto [sum, units] : cases) EXPECT_EQ(weight_units(dec(sum)), units) << sum;
}

// Here the figures fit adding 99, dividing by 100 and rounding down. 100.50 gives 1.995 and counts
// as one hundred, 101 gives 2, and an order below 1.00 has none.
TEST(Hundreds, OfOrderValue) {
    // clang-format off
    const std::pair<const char*, std::int64_t> cases[] = {
        {"0", 0},   {"0.50", 0},  {"0.99", 0},  {"1", 1},     {"50", 1},         {"100", 1},  {"100.50", 1},
        {"101", 2}, {"110", 2},   {"150", 2},   {"250", 3},   {"999.99", 10},    {"91234.41", 913},
        {"-200", -2},
    };
    // clang-format on
    for (auto [subtotal, h] : cases) EXPECT_EQ(hundreds(dec(subtotal)), h) << subtotal;
}

TEST(CarrierCharges, USMailPerParcelFeesAndCODPerHundred) {
    // rate(36) = 19: two parcels of 36 units.
    Rates r = linear(USMail, "1.5", "0.40", "0.50", "1", "0.5");
    // Element 0 is the charge without COD and element 1 the one with it. For this carrier C takes
    // the place of B as the fee for each hundred, so COD costs more only by the difference of the
    // two.
    auto c = carrier_charges(USMail, r, 71, 3);
    EXPECT_EQ(c[0], dec("42.2"));  // 2 * 19 + 2 * 1.5 + 3 * 0.40
    EXPECT_EQ(c[1], dec("42.5"));
    EXPECT_EQ(c[1] - c[0], dec("0.3"));  // 3 * (0.50 - 0.40)
}

TEST(CarrierCharges, UPSAddsTheCODFeeOnce) {
    Rates r = linear(UPSBrown, "0.5", "0.30", "3.50", "1", "0.5");
    struct Case {
        std::int64_t weight;
        const char* charge;
    };
    // Parcels times rate(w), plus the parcels' fees, plus 2 * 0.30.
    const Case cases[] = {{141, "75.6"}, {140, "73.6"}, {5, "4.6"}};
    // For 141 units there are three parcels of 47 at 24.50, so 73.50 + 3 * 0.50 + 0.60 = 75.60.
    // The COD fee stays 3.50 whether the order goes in one parcel or three.
    for (const auto& c : cases) {
        auto charges = carrier_charges(UPSBrown, r, c.weight, 2);
        EXPECT_EQ(charges[0], dec(c.charge)) << c.weight;
        EXPECT_EQ(charges[1] - charges[0], dec("3.50")) << c.weight;
    }
}

TEST(CarrierCharges, FedExInsuranceIsAtLeastTwoFifty) {
    // rate(150) = 76, rate(10) = 6; no per-parcel fee.
    Rates r = linear(FedEx, "9", "0.40", "9", "1", "0.5");
    // Cleared because rates_from_items leaves A and C at zero for this carrier, so the test prices
    // with rates as they would arrive from a file.
    r.A = r.C = Decimal{};
    EXPECT_EQ(carrier_charges(FedEx, r, 300, 3)[0], dec("154.50"));  // 1.20 raised to 2.50
    EXPECT_EQ(carrier_charges(FedEx, r, 300, 8)[0], dec("155.20"));
    // The minimum holds even for an order value of no hundreds: 6 for the single parcel plus 2.50.
    EXPECT_EQ(carrier_charges(FedEx, r, 10, 0)[0], dec("8.50"));
    // This carrier has no COD, and a zero charge is how that is expressed.
    EXPECT_EQ(carrier_charges(FedEx, r, 300, 8)[1], Decimal{});
}

TEST(CarrierCharges, SwitchedOffByAFirstRateOfZeroOrNoWeight) {
    for (const Carrier& carrier : Carriers) {
        Rates on = linear(carrier, "1", "1", "1", "1", "1");
        Rates off = on;
        // Only the rate for one unit is cleared. The parcel of 20 units would still cost 21, so a
        // zero result shows that the first rate acts as the switch for the whole carrier.
        off.rate[0] = Decimal{};
        const std::array<Decimal, 2> none{};
        EXPECT_EQ(carrier_charges(carrier, off, 20, 1), none) << carrier.file;
        EXPECT_EQ(carrier_charges(carrier, on, 0, 1), none) << carrier.file;
        EXPECT_EQ(carrier_charges(carrier, on, -5, 1), none) << carrier.file;
        // The same rates with the first one intact must give a charge. Without this check, a
        // function that returned zero for everything would pass.
        EXPECT_GT(carrier_charges(carrier, on, 20, 1)[0], Decimal{}) << carrier.file;
    }
}

TEST(CarrierCharges, AChargeBeyondTheRangeIsAFailureNotAWrongFigure) {
    // 700 units make ten parcels of 70, and ten times this rate no longer fits the range although
    // one rate does.
    Rates r = linear(USMail, "1", "1", "1", "900000000000000", "0");
    try {
        carrier_charges(USMail, r, 700, 1);
        // Reached only when the call returns, so a silently wrong figure fails the test as well.
        ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code, fail::Overflow);
    }
}

TEST(RatesFromItems, FeeItemsInTheCarriersOrder) {
    std::vector<Decimal> items;
    // Each item's value is its position in the list, so the checks below read directly as which
    // item went where.
    for (int i = 1; i <= 152; ++i) items.push_back(Decimal::whole(i));
    Rates mail = rates_from_items(USMail, items);
    EXPECT_EQ(mail.A, Decimal::whole(1));
    EXPECT_EQ(mail.B, Decimal::whole(2));
    EXPECT_EQ(mail.C, Decimal::whole(3));
    ASSERT_EQ(mail.rate.size(), 70u);
    EXPECT_EQ(mail.rate.front(), Decimal::whole(4));
    // Three fees and 70 rates use up items 1 to 73. The remaining items are ignored.
    EXPECT_EQ(mail.rate.back(), Decimal::whole(73));
    Rates fedex = rates_from_items(FedEx, items);
    EXPECT_EQ(fedex.A, Decimal{});
    // B takes item 1 and the rates begin at item 3. Item 2 ends up in none of the fees or rates,
    // which is why the FEDEXP files below carry a second fee that has no effect on the charges.
    EXPECT_EQ(fedex.B, Decimal::whole(1));
    EXPECT_EQ(fedex.C, Decimal{});
    ASSERT_EQ(fedex.rate.size(), 150u);
    EXPECT_EQ(fedex.rate.front(), Decimal::whole(3));
    EXPECT_EQ(fedex.rate.back(), Decimal::whole(152));
    // A list that ends early is filled up with zeros to the carrier's full size instead of being
    // refused. Files that are too short are caught when they are read.
    Rates shorter = rates_from_items(USMail, {Decimal::whole(1), Decimal::whole(2)});
    EXPECT_EQ(shorter.C, Decimal{});
    EXPECT_EQ(shorter.rate.size(), 70u);
}

// ---- Pricing from the rate files ----

std::vector<std::pair<int16_t, int16_t>> failures;

// Throws and so never hands back a Resume: the first failure ends the run, and price() then
// returns exit_status::Failure.
Resume record_failure(int16_t code, int16_t location) {
    failures.emplace_back(code, location);
    throw ProgramEnd{exit_status::Failure};
}

// A rate file: the fee items on one line, then the rates ten to a line.
std::string rate_file(const std::vector<std::string>& fees, const std::function<std::string(int)>& rate, int count,
                      const std::string& eol = "\r\n") {
    std::string text;
    for (std::size_t i = 0; i < fees.size(); ++i) text += (i ? "," : "") + fees[i];
    // Rates 1, 11, 21 and so on start a new line. The line end before rate 1 is also the one that
    // closes the fee line.
    for (int i = 1; i <= count; ++i) text += (i % 10 == 1 ? eol : std::string(",")) + rate(i);
    return text + eol;
}

// The rate for i units is base + i, so plus(2) makes the first rate 3.
std::function<std::string(int)> plus(int base) {
    return [base](int i) { return std::to_string(base + i); };
}

// Gives each test four good rate files and an empty door state. A test overwrites or removes the
// file it wants to be different and leaves the others alone.
class Pricing : public ::testing::Test {
protected:
    // UnusableRateFilesAreDoorFailures also calls this between its cases, so it has to restore
    // everything a case may have changed, the files included.
    void SetUp() override {
        D = Door{};
        failures.clear();
        set_door_failure_handler(record_failure);
        dir.write("USMAIL", rate_file({"1.00", "0.40", "0.50"}, plus(2), 70));
        // Written unlike the others on purpose to vary the input: a lower-case name, bare line
        // feeds and a blank before the first fee. SevenMethodsFromTheFourRateFiles expects its
        // charges all the same.
        dir.write("upsbrown", rate_file({" 0.50", "0.30", "3.50"}, plus(1), 70, "\n"));
        dir.write("UPSBLUE", rate_file({"0", ".25", "4"}, plus(5), 70));
        dir.write("FEDEXP", rate_file({"0.40", "7"}, plus(10), 150));
    }
    void TearDown() override { set_door_failure_handler(nullptr); }

    void cart(const std::vector<std::pair<std::string, std::string>>& prices_weights) {
        D.CARTNEXT = 1;
        for (const auto& [price, weight] : prices_weights) {
            // CARTNEXT counts from 1 and names the first free place, so item n is stored at index
            // n - 1 and an empty cart has CARTNEXT 1.
            D.CART[static_cast<std::size_t>(D.CARTNEXT - 1)] = {"1", "Lamp", price, weight};
            ++D.CARTNEXT;
        }
    }
    // Returns -1 when price_cart() came back normally, otherwise the exit status with which the
    // program ended.
    int price() {
        return s.run_block([] { price_cart(); });
    }

    testsupport::ScratchDir dir;
    Session s;
};

TEST_F(Pricing, SevenMethodsFromTheFourRateFiles) {
    cart({{"60.00", "0.5"}, {"90", "0.2"}});
    EXPECT_EQ(price(), -1);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(D.SUBTOTAL, Decimal::whole(150));
    EXPECT_EQ(D.WEIGHT, 1);
    // H = 2, one parcel of 1 unit.
    const std::array<const char*, 7> texts{"   4.80", "   5.00", "   3.10", "   6.60", "   6.50", "  10.50", "  13.50"};
    // US Mail shows the pattern: first rate 3, 1.00 a parcel and 2 * 0.40 make 4.80, and 5.00 with
    // COD at 2 * 0.50. Fed Express is 11 plus the minimum of 2.50, since 2 * 0.40 is below it.
    for (std::size_t m = 0; m < 7; ++m) {
        EXPECT_EQ(D.CHARGE[m], dec(texts[m])) << m + 1;
        EXPECT_EQ(D.CHARGE_TEXT[m], texts[m]) << m + 1;
    }
    // The channel used for the rate files must be free again, as later door code opens files on it
    // too.
    EXPECT_FALSE(channels::is_open(DoorChannel));
}

// The item weights are added first and the sum is rounded once: 0.5 and 0.2 give 1, not 2. Text
// that is no number and an empty weight count as zero, and a sum may exceed the 16-bit range.
TEST_F(Pricing, WeightOfTheCart) {
    struct Case {
        const char *w1, *w2;
        std::int64_t weight;
    };
    // clang-format off
    const Case cases[] = {{"0.5", "0.2", 1},   {"1.00", "1.00", 2}, {"1.005", "1", 2},
                          {"abc", "0", 0},     {"71", "", 71},      {"2.11", "0.90", 4},
                          {"20000", "20000", 40000}};
    // clang-format on
    for (const auto& c : cases) {
        cart({{"10", c.w1}, {"10", c.w2}});
        price();
        EXPECT_EQ(D.WEIGHT, c.weight) << c.w1 << " + " << c.w2;
    }
}

TEST_F(Pricing, WeightlessCartIsChargedNothing) {
    // Charges left from an earlier pricing. They must be overwritten with zeros, not merely left
    // unset.
    D.CHARGE.fill(Decimal::whole(1));
    cart({{"10", "0"}, {"20", "abc"}});
    EXPECT_EQ(price(), -1);
    EXPECT_EQ(D.WEIGHT, 0);
    EXPECT_EQ(D.SUBTOTAL, Decimal::whole(30));
    for (std::size_t m = 0; m < 7; ++m) {
        EXPECT_TRUE(D.CHARGE[m].is_zero()) << m + 1;
        EXPECT_EQ(D.CHARGE_TEXT[m], "   0.00") << m + 1;
    }
}

TEST_F(Pricing, FirstRateOfZeroOrNoNumberSwitchesACarrierOff) {
    for (const char* first : {"0", "abc", "0.00"}) {
        // All rates but the first are 3, so the two units in the cart have a valid rate of their
        // own. The US Mail charges can be zero only because of the first.
        dir.write("USMAIL", rate_file(
                                {"1.00", "0.40", "0.50"}, [&](int i) { return i == 1 ? first : "3"; }, 70));
        cart({{"10", "2"}});
        price();
        EXPECT_TRUE(D.CHARGE[0].is_zero()) << first;
        EXPECT_TRUE(D.CHARGE[1].is_zero()) << first;
        EXPECT_EQ(D.CHARGE_TEXT[1], "   0.00") << first;
        // Methods 3 and 7 belong to other carriers and must keep their charges.
        EXPECT_GT(D.CHARGE[2], Decimal{}) << first;
        EXPECT_GT(D.CHARGE[6], Decimal{}) << first;
    }
}

TEST_F(Pricing, UnusableRateFilesAreDoorFailures) {
    struct Case {
        const char* name;
        const char* file;
        std::string content;  // empty: the file is removed
        std::pair<int16_t, int16_t> failure;
    };
    // The location tells which file failed and at which step: 2300 for opening USMAIL and 2310 for
    // reading it. The short files lack only their last rates: 69 of 70 for UPS Blue, 70 of 150 for
    // Fed Express.
    const Case cases[] = {
        {"US Mail missing", "USMAIL", "", {fail::FileNotFound, 2300}},
        {"US Mail empty", "USMAIL", "\r\n", {fail::PastEnd, 2310}},
        {"UPS Blue short", "UPSBLUE", rate_file({"0", ".25", "4"}, plus(5), 69), {fail::PastEnd, 2350}},
        {"Fed Express missing", "FEDEXP", "", {fail::FileNotFound, 2360}},
        {"Fed Express short", "FEDEXP", rate_file({"0.40", "7"}, plus(10), 70), {fail::PastEnd, 2370}},
    };
    for (const auto& c : cases) {
        // Puts back the good files and empties the failure list. Otherwise the file broken by the
        // case before would fail first, and the list would hold more than one entry.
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

// Carts whose sums and charges came out wrong in single precision (the figure
// it gave in brackets), priced from the rate files.
TEST_F(Pricing, CartsPricedToTheCent) {
    // UPS Brown: 0.50 a parcel, 0.40 a hundred, 3.50 COD; rate(i) = 2.60 + 0.40 i.
    dir.write("UPSBROWN",
              rate_file(
                  {"0.50", "0.40", "3.50"}, [](int i) { return plain_decimal(dec("2.60") + dec("0.40") * i); }, 70));
    // The cases with method 1 use the US Mail file from SetUp, whose rate for i units is 2 + i.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> cart;
        const char* subtotal;
        std::int64_t weight;
        std::size_t method;  // 1 to 7
        const char* charge;
    };
    const std::vector<std::pair<std::string, std::string>> nine_and_one = {
        {"9999.99", "1"}, {"9999.99", "1"}, {"9999.99", "1"}, {"9999.99", "1"}, {"9999.99", "1"},
        {"9999.99", "1"}, {"9999.99", "1"}, {"9999.99", "1"}, {"9999.99", "1"}, {"1234.50", "1"}};
    // In the first case 2.5 units round up to 3, at a rate of 2.60 + 1.20 = 3.80. With 0.50 for
    // the parcel and 0.40 for one hundred that makes 4.70.
    const Case cases[] = {
        // 4.70 + 3.50 (8.200001)
        {"lamp and bulb", {{"24.95", "2"}, {"1.50", "0.5"}}, "26.45", 3, 4, "   8.20"},
        {"lamp and bulb, no COD", {{"24.95", "2"}, {"1.50", "0.5"}}, "26.45", 3, 3, "   4.70"},
        // 91234.42; H = 913: 6.60 + 0.50 + 365.20
        {"nine at 9999.99 and one at 1234.50", nine_and_one, "91234.41", 10, 3, " 372.30"},
        // 32767 units: 469 parcels at 72 + 1.00 (34237.40); 572 at 72 + 1.00, and 0.40 for H = 1
        {"ten items of 4000 units", std::vector<std::pair<std::string, std::string>>(10, {"10", "4000"}), "100", 40000,
         1, "41756.40"},
        // 2.11 + 0.90 + 0.99 rounded down (3)
        {"weights at the hundredth", {{"5", "2.11"}, {"5", "0.90"}}, "10", 4, 1, "   7.40"},
        {"three decimals kept", {{"2.125", "1"}, {"1.0625", "1"}}, "3.1875", 2, 1, "   5.40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cart(c.cart);
        EXPECT_EQ(price(), -1);
        EXPECT_EQ(D.SUBTOTAL, dec(c.subtotal));
        EXPECT_EQ(D.WEIGHT, c.weight);
        // Methods are numbered from 1 and the arrays from 0.
        EXPECT_EQ(D.CHARGE_TEXT[c.method - 1], c.charge);
    }
    EXPECT_TRUE(failures.empty());
}

TEST_F(Pricing, ARateBeyondTheRangeIsADoorFailure) {
    // Only the rate for three units is out of range, while the cart weighs two. It still ends the
    // program, since the whole file is read before a charge is worked out, and the location is the
    // same as for a file that is too short.
    dir.write("UPSBLUE", rate_file(
                             {"0", ".25", "4"}, [](int i) { return i == 3 ? "1E20" : "5"; }, 70));
    cart({{"10", "2"}});
    EXPECT_EQ(price(), exit_status::Failure);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], (std::pair<int16_t, int16_t>{fail::Overflow, 2350}));
    channels::close(DoorChannel);
}

}  // namespace
