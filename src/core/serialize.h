#pragma once
// Writing PDF values as PDF syntax.
//
// Output is appended to a byte buffer the caller owns (and may reuse across
// calls); nothing is written before or after a value, and writing never
// fails. Syntax is compact: no optional white space, upper-case hex digits,
// reals with six decimals trimmed of trailing zeros down to one (2 -> 2.0).
#include <cstdint>

#include "core/object.h"

namespace pagewren::core::serialize {

// Appends the syntax of `obj`. A stream is written as its dictionary with
// /Length set to the number of held bytes, then "\nstream\n", the bytes,
// "\nendstream"; a Source body is not read and counts as no bytes.
void write_object(Bytes& out, const PdfObject& obj);

// Appends "<<", each entry as key, one space and value, then ">>".
void write_dict(Bytes& out, const Dictionary& dict);

// Appends "/" and the name, escaping as #XX every byte at or below 0x20, at
// or above 0x7F, '#' and the ten delimiters.
void write_name(Bytes& out, BytesView name);

// Appends `dict` with /Length set to the integer `length` (inserted, or
// replacing any value, a reference included); `dict` is not copied.
void write_dict_with_length(Bytes& out, const Dictionary& dict, std::int64_t length);

// The syntax of a copy of `dict` with /Length set to `length`, in a fresh
// buffer.
Bytes dict_with_length(const Dictionary& dict, std::int64_t length);

// Single values, exposed for callers that write syntax by hand (content
// streams, cross-reference streams).
void write_integer(Bytes& out, std::int64_t v);
// Fixed six decimals, trailing zeros trimmed down to one decimal; zero and
// negative zero are 0.0. Not-a-number is written 0.0 and the infinities as
// the largest finite value of their sign: PDF has no syntax for them.
void write_real(Bytes& out, double v);
void write_string(Bytes& out, const PdfString& s);
void write_reference(Bytes& out, ObjectRef r);

// Convenience: the syntax of `obj` as a fresh buffer.
Bytes to_bytes(const PdfObject& obj);

}  // namespace pagewren::core::serialize
