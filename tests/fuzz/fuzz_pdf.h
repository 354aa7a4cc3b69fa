#pragma once
// Small documents for the fuzz targets: objects written as PDF text and
// numbered from 1, with a cross-reference table and a trailer whose /Root is
// object 1.
#include <cstdio>
#include <span>
#include <string>

#include "core/object.h"

namespace pagewren::fuzz {

// A stream object's text with /Length filled in.
inline std::string stream_obj(const std::string& dict, core::BytesView data) {
  return "<<" + dict + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + std::string(data) +
         "\nendstream";
}

// The whole file: objects[i] becomes object i + 1.
inline core::Bytes assemble(std::span<const std::string> objects) {
  const std::string size = std::to_string(objects.size() + 1);
  core::Bytes out = "%PDF-1.7\n";
  std::string xref = "xref\n0 " + size + "\n0000000000 65535 f \n";
  std::size_t num = 1;
  for (const auto& body : objects) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
    xref += line;
    out += std::to_string(num++) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t xref_at = out.size();
  out += xref + "trailer\n<</Size " + size + "/Root 1 0 R>>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

}  // namespace pagewren::fuzz
