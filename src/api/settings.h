#pragma once
// Process-wide settings the Python Tools object reads and writes: the stem
// of new annotation names and whether text output tells subset fonts apart
// by their raw names. Both are safe to read and write from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace pagewren::api {

// Sets the annotation name stem when `stem` is given (its first 50
// characters); returns the stem in force.
std::string annot_stem(std::optional<std::string_view> stem = std::nullopt);

// Whether the text forms show subset fonts under their raw names; the
// setter changes it for every later extraction.
bool subset_fontnames();
void set_subset_fontnames(bool on);

}  // namespace pagewren::api
