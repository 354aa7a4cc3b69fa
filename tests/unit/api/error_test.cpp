/*
 * Checks how failures of the core and image layers become the facade's ApiError. Tables pair a
 * source error with the kind and the display text it must produce, and a loop converts each row
 * through from_core or from_image and compares both. Further tests look at what the converted
 * error stores: the bare detail without its prefix, and the system error number that is_not_found
 * relies on. The texts are compared whole, so a change of wording in a lower layer shows up here
 * too.
 */
#include "api/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace pagewren::api {
namespace {

using core::CoreError;
using core::LimitKind;

// One row of the core table. The expected display text also labels the row when its kind does not
// match.
struct Case {
  CoreError core;
  ApiErrorKind kind;
  std::string display;
};

TEST(ApiErrorTest, FromCoreMapsEveryKindWithItsText) {
  // Many core errors share the Syntax kind, among them bad offsets, missing objects, reference
  // cycles and invalid arguments, so for those the text is all that tells a caller what happened.
  // Password covers both a document still locked and a failure reported by the crypto layer.
  const Case cases[] = {
      {CoreError::io(ENOENT, "No such file or directory (os error 2)"), ApiErrorKind::Io,
       "io error: No such file or directory (os error 2)"},
      {CoreError::syntax(17, "unexpected ')'"), ApiErrorKind::Syntax,
       "syntax error at offset 17: unexpected ')'"},
      {CoreError::unexpected_eof(9), ApiErrorKind::Syntax, "unexpected end of input at offset 9"},
      {CoreError::filter("FlateDecode", "bad header"), ApiErrorKind::Decode,
       "filter error in FlateDecode: bad header"},
      {CoreError::decode("LZWDecode", "bad code"), ApiErrorKind::Decode,
       "decode error in LZWDecode: bad code"},
      {CoreError::limit_exceeded(LimitKind::Objects), ApiErrorKind::Limit,
       "limit exceeded: objects"},
      {CoreError::limit_exceeded(LimitKind::DecompressedStream), ApiErrorKind::Limit,
       "limit exceeded: decompressed-stream"},
      {CoreError::source_out_of_bounds("empty document"), ApiErrorKind::Syntax,
       "source out of bounds: empty document"},
      {CoreError::xref(5, "bad entry"), ApiErrorKind::Syntax, "xref error at offset 5: bad entry"},
      {CoreError::missing_object({12, 0}), ApiErrorKind::Syntax, "missing object 12 0"},
      {CoreError::reference_cycle({3, 1}), ApiErrorKind::Syntax, "reference cycle at object 3 1"},
      {CoreError::unsupported("document is not encrypted"), ApiErrorKind::Unsupported,
       "unsupported: document is not encrypted"},
      {CoreError::invalid_argument("bad page"), ApiErrorKind::Syntax, "invalid argument: bad page"},
      {CoreError::redaction_failed("content not parsed"), ApiErrorKind::Redaction,
       "redaction failed: content not parsed"},
      {CoreError::incremental_needs_clean_parse(), ApiErrorKind::Syntax,
       "incremental save requires a clean parse; use full save"},
      {CoreError::needs_password("document is encrypted; call authenticate()"),
       ApiErrorKind::Password, "needs password: document is encrypted; call authenticate()"},
      {CoreError::from_crypto(crypto::CryptoError::password_required()), ApiErrorKind::Password,
       "crypto error: password required or incorrect"},
  };
  // EXPECT is used so that one wrong row does not hide the rows after it.
  for (const Case& c : cases) {
    ApiError e = ApiError::from_core(c.core);
    EXPECT_EQ(e.kind, c.kind) << c.display;
    EXPECT_EQ(e.display(), c.display);
  }
}

TEST(ApiErrorTest, PrefixedKindsHoldOnlyTheDetail) {
  // display() puts the prefix in front of this text. If text held "limit exceeded: objects"
  // already, the prefix would appear twice.
  EXPECT_EQ(ApiError::from_core(CoreError::limit_exceeded(LimitKind::Objects)).text, "objects");
  EXPECT_EQ(ApiError::from_core(CoreError::unsupported("x")).text, "x");
  EXPECT_EQ(ApiError::from_core(CoreError::redaction_failed("y")).text, "y");
}

TEST(ApiErrorTest, IoKeepsTheErrorNumber) {
  // The message says nothing of a missing file, so is_not_found has to decide by the number and
  // not by the words.
  ApiError missing = ApiError::from_core(CoreError::io(ENOENT, "gone"));
  EXPECT_EQ(missing.io_errno, ENOENT);
  EXPECT_TRUE(missing.is_not_found());
  ApiError directory = ApiError::from_core(CoreError::io(EISDIR, "Is a directory (os error 21)"));
  EXPECT_FALSE(directory.is_not_found());
  // An error that did not come from the system is never taken for a missing file.
  EXPECT_FALSE(ApiError::syntax("no").is_not_found());
}

TEST(ApiErrorTest, FromImageMapsEveryKindWithItsText) {
  using image::ImageError;
  struct ImageCase {
    ImageError image;
    ApiErrorKind kind;
    std::string display;
  };
  // A core error wrapped by the image layer keeps the kind and text it would have had directly. An
  // invalid argument differs by source: from the image layer it is Unsupported, with "invalid
  // argument" kept inside the text, while from the core it is Syntax. For out_of_memory the 12
  // passed in is the byte count shown in the message.
  const ImageCase cases[] = {
      {ImageError::from_core(CoreError::limit_exceeded(LimitKind::Objects)), ApiErrorKind::Limit,
       "limit exceeded: objects"},
      {ImageError::from_core(CoreError::filter("FlateDecode", "bad")), ApiErrorKind::Decode,
       "filter error in FlateDecode: bad"},
      {ImageError::unsupported("Pixmap::tobytes format"), ApiErrorKind::Unsupported,
       "unsupported: Pixmap::tobytes format"},
      {ImageError::decode("Image", "zero image dimension"), ApiErrorKind::Decode,
       "decode error in Image: zero image dimension"},
      {ImageError::invalid_argument("zero pixmap dimension"), ApiErrorKind::Unsupported,
       "unsupported: invalid argument: zero pixmap dimension"},
      {ImageError::limit("image pixel count exceeds cap"), ApiErrorKind::Limit,
       "limit exceeded: image pixel count exceeds cap"},
      {ImageError::out_of_memory(12), ApiErrorKind::OutOfMemory, "out of memory: cannot allocate 12 bytes"},
  };
  for (const ImageCase& c : cases) {
    // Goes through the image conversion even for wrapped core errors, so the unwrapping is tested
    // as well.
    ApiError e = ApiError::from_image(c.image);
    EXPECT_EQ(e.kind, c.kind) << c.display;
    EXPECT_EQ(e.display(), c.display);
  }
}

}  // namespace
}  // namespace pagewren::api
