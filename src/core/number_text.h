#pragma once
// Numbers as content-stream text: the one formatter behind every operand the
// editors write and the dash patterns the interpreter reports.
//
// An integral value below 1e15 in magnitude is written as a plain integer
// ("2", "-3", "-0.0" as "0"); any other finite value with exactly four
// decimals, correctly rounded from the double (ties to even), then trailing
// zeros and a trailing point removed ("0.3333", "-0.00001" as "-0", 1e20 as
// "100000000000000000000"). There is never an exponent. What a non-finite
// value becomes is the caller's choice, so these take finite values only.
#include <string>

namespace pagewren::core {

// Appends the text of a finite value.
void append_decimal4(std::string& out, double v);

// The text of a finite value.
std::string decimal4(double v);

}  // namespace pagewren::core
