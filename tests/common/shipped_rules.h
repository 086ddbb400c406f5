#pragma once

// The rules shipped inside the program, read once for a test: the
// documented five's by index, and the engines they define as data.

#include "search/enginerules.h"

#include <gtest/gtest.h>

namespace gleaner::testing {

inline const RulesReading& shippedReading()
{
    static const RulesReading reading = [] {
        RulesReading r = readEngineRules(shippedRulesText());
        EXPECT_TRUE(r.rules) << r.line << ": " << r.reason;
        EXPECT_TRUE(r.leftOut.empty());
        if (!r.rules)
            r.rules = RuleSet{};
        return r;
    }();
    return reading;
}

} // namespace gleaner::testing
