// Whole numbers in option values, e.g. "-wait 10": one way for every job.
#pragma once

#include <string>

// The decimal number `text` from `low` to `high`; throws ToolFailure (usage) otherwise:
// "-KEY TEXT: give UNIT from LOW to HIGH".
unsigned optionNumber(const std::string& key, const std::string& text, unsigned low, unsigned high,
                      const std::string& unit);
