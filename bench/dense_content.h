#pragma once
// A content stream dense in paths, text, inline images and form calls, for
// the interpreter and paint-profile benchmarks. `after_cm` is appended to
// each of the 200 transformed groups (for example a graphics-state call).
#include <string>
#include <string_view>

namespace pagewren::bench {

inline std::string dense_content(std::string_view after_cm = {}) {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    s += "q 1 0 0 1 " + std::to_string(i % 50) + " " + std::to_string(i % 70) + " cm";
    s += after_cm;
    s += "\n";
    for (int j = 0; j < 7; ++j) {
      s += "0.2 0.4 0.6 rg 0 0 1 RG 0.5 w [3 2] 0 d\n";
      s += std::to_string(j * 10) + " 10 m 200 " + std::to_string(j * 7) + " l 220 30 230 40 250 10 c S\n";
      s += "10 10 " + std::to_string(j + 5) + " 12.5 re f\n";
    }
    s += "Q\n";
    if (i % 2 == 0) {
      s += "BT /F1 10 Tf 72 " + std::to_string(700 - i) + " Td (Hello, world) Tj 0 -12 TD [(A) -120 (B)] TJ ET\n";
      s += "BT /F1 9 Tf 1 0 0 1 72 90 Tm 2 Tc 1 Tw (more text here) Tj T* (and more) ' ET\n";
    }
    if (i % 4 == 0) s += "q 10 0 0 10 300 300 cm BI /W 2 /H 2 /BPC 8 /CS /G ID abcd EI Q\n";
    if (i % 2 == 1) s += "/Fm Do\n";
  }
  return s;
}

}  // namespace pagewren::bench
