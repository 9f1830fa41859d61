#include "kestrel/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrel {

double numeric_value(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string num;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) num += text[i++];
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && num.size() < 64) {
        num += text[i++];
        digits = true;
    }
    if (i < text.size() && text[i] == '.') {
        num += text[i++];
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && num.size() < 64) {
            num += text[i++];
            digits = true;
        }
    }
    if (!digits) return 0;
    // An exponent counts only when digits follow it.
    if (i + 1 < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
        std::size_t j = i + 1;
        std::string exp = "e";
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) exp += text[j++];
        bool exp_digits = false;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && exp.size() < 6) {
            exp += text[j++];
            exp_digits = true;
        }
        if (exp_digits) num += exp;
    }
    double v = std::strtod(num.c_str(), nullptr);
    if (!std::isfinite(v)) return 0;
    return v;
}

namespace {

// Decimal text of v rounded to `digits` significant digits, in fixed notation,
// without trailing zeros or a zero before the point.
std::string fixed_significant(double v, int digits) {
    std::string sign = v < 0 ? "-" : " ";
    double a = std::fabs(v);
    if (a == 0 || !std::isfinite(a)) return " 0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, a);
    // buf: d.ddddddde[+-]XX
    std::string mant;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.') mant += *p;
    int exp = std::atoi(p + 1);
    while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
    std::string out;
    int point = exp + 1;  // digits before the point
    if (point <= 0) {
        out = "." + std::string(static_cast<std::size_t>(-point), '0') + mant;
    } else if (point >= static_cast<int>(mant.size())) {
        out = mant + std::string(static_cast<std::size_t>(point) - mant.size(), '0');
    } else {
        out = mant.substr(0, static_cast<std::size_t>(point)) + "." + mant.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}

}  // namespace

std::string plain_decimal(float value) { return fixed_significant(static_cast<double>(value), 7); }

std::string plain_decimal(double value) { return fixed_significant(value, 15); }

std::string amount_text(float value) {
    std::string t = plain_decimal(value);
    auto dot = t.find('.');
    if (dot == std::string::npos) {
        t += ".00";
    } else if (dot + 2 == t.size()) {
        t += "0";
    }
    // Amounts up to 9999.99 keep the 7-character column: the sign blank gives
    // way. Larger amounts get a wider field.
    if (t.size() > 7 && t[0] == ' ') t.erase(0, 1);
    if (t.size() < 7) t.insert(0, 7 - t.size(), ' ');
    return t;
}

}  // namespace kestrel
