#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace pagewren::core {

void append_decimal4(std::string& out, double v) {
  // Integral values below 1e15 fit an int64 exactly.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
    (void)ec;
    out.append(buf, end);
    return;
  }
  // The largest double has 309 integer digits; four decimals, a sign and a
  // point fit comfortably.
  char buf[330];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  if (ec != std::errc()) {
    out.push_back('0');
    return;
  }
  char* last = end;
  while (last > buf && last[-1] == '0') --last;
  if (last > buf && last[-1] == '.') --last;
  out.append(buf, last);
}

std::string decimal4(double v) {
  std::string s;
  append_decimal4(s, v);
  return s;
}

}  // namespace pagewren::core
