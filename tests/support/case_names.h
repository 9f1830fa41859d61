// Test names for tables of cases: each case's name with every character that
// is not a letter or digit made "_".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

}  // namespace testsupport
