// Shipping and insurance arithmetic, apart from the rate files it is fed from.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kestrel/numbers.h"

namespace souk {

using kestrel::Decimal;

// How a carrier turns its fee items into charges.
enum class Tariff {
    USMail,  // A per parcel, B insurance per hundred, C COD per hundred
    UPS,     // A per parcel, B insurance per hundred, C COD once per order
    FedEx,   // B insurance per hundred (at least 2.50), an unused value; no COD
};

struct Carrier {
    const char* file;  // the rate file
    Tariff tariff;
    int fees;          // fee items in front of the rates
    int largest;       // largest parcel weight, and the number of rates
    int first_method;  // index of the carrier's first method in D.CHARGE
    int methods;       // 1 or 2
    int16_t open_location;
    int16_t read_location;
};

// In the order they are priced.
inline constexpr std::array<Carrier, 4> Carriers = {{
    {"USMAIL", Tariff::USMail, 3, 70, 0, 2, 2300, 2310},
    {"UPSBROWN", Tariff::UPS, 3, 70, 2, 2, 2320, 2330},
    {"UPSBLUE", Tariff::UPS, 3, 70, 4, 2, 2340, 2350},
    {"FEDEXP", Tariff::FedEx, 2, 150, 6, 1, 2360, 2370},
}};

inline constexpr Decimal FedExMinimumInsurance = Decimal::from_units(25000);  // 2.50

struct Rates {
    Decimal A;                  // fee per parcel
    Decimal B;                  // insurance per hundred of order value
    Decimal C;                  // COD charge
    std::vector<Decimal> rate;  // rate[i - 1]: one parcel of i units
};

struct Parcels {
    std::int64_t n;  // parcel count
    std::int64_t w;  // units per parcel
};

// WEIGHT: the weight sum plus 0.99, rounded down.
std::int64_t weight_units(Decimal weight_sum);

// H: hundreds of order value, SUBTOTAL / 100 + 0.99 rounded down.
std::int64_t hundreds(Decimal subtotal);

// The fewest parcels of at most largest units each; weight must be above 0.
Parcels parcel_split(std::int64_t weight, int largest);

// The fee items and rates of a rate file in the carrier's item order.
Rates rates_from_items(const Carrier& carrier, const std::vector<Decimal>& items);

// The charges of the carrier's methods (the second is 0 for Fed Express).
std::array<Decimal, 2> carrier_charges(const Carrier& carrier, const Rates& rates, std::int64_t weight, std::int64_t h);

}  // namespace souk
