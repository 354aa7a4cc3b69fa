// OCR requests of the facade: the engine chosen by name, and OCR errors
// mapped onto the facade error.
#include "api/ocr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "ocr/tesseract.h"

namespace pagewren::api {
namespace {

TEST(OcrFacade, OcrErrorsMapOntoTheFacadeError) {
  using ocr::OcrError;
  // Each row holds an OCR error with the facade kind and the exact message it must turn into.
  struct Case {
    OcrError error;
    ApiErrorKind kind;
    std::string display;
  };
  // The source of an error decides its kind, not its wording: an invalid argument raised by OCR
  // itself becomes Unsupported and gains that prefix, while one wrapped from the core becomes
  // Syntax and keeps its text.
  const Case cases[] = {
      {OcrError::unsupported("tesseract failed (exit status: 1): boom"), ApiErrorKind::Unsupported,
       "unsupported: tesseract failed (exit status: 1): boom"},
      {OcrError::invalid_argument("dpi must be positive"), ApiErrorKind::Unsupported,
       "unsupported: invalid argument: dpi must be positive"},
      {OcrError::os(ENOENT), ApiErrorKind::Io, "io error: No such file or directory (os error 2)"},
      {OcrError::from_core(core::CoreError::limit_exceeded(core::LimitKind::Objects)), ApiErrorKind::Limit,
       "limit exceeded: objects"},
      {OcrError::from_core(core::CoreError::invalid_argument("bad")), ApiErrorKind::Syntax, "invalid argument: bad"},
      {OcrError::from_render(render::RenderError::limit("render target too large")), ApiErrorKind::Limit,
       "limit exceeded: render target too large"},
      {OcrError::from_image(image::ImageError::decode("Pixmap", "PNG encode failed")), ApiErrorKind::Decode,
       "decode error in Pixmap: PNG encode failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    const ApiError e = ApiError::from_ocr(c.error);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.display(), c.display);
  }
  // The error number has to survive the mapping, since the kind Io alone does not tell a missing
  // file from other failures.
  EXPECT_TRUE(ApiError::from_ocr(OcrError::os(ENOENT)).is_not_found());
}

TEST(OcrFacade, EnginesByName) {
  // Names match exactly: other letter case, a trailing space or an empty name is refused, not
  // corrected.
  for (const std::string name : {"Paddle", "TESSERACT", "tesseract ", "", "a\"b\n"}) {
    SCOPED_TRACE(name);
    auto engine = make_ocr_engine(name, std::nullopt);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().kind, ApiErrorKind::Unsupported);
    // The message shows the name escaped, so a quote and a newline appear as \" and \n and the
    // message stays on one line. The other names contain nothing to escape.
    const std::string quoted = name == "a\"b\n" ? "\"a\\\"b\\n\"" : "\"" + name + "\"";
    EXPECT_EQ(engine.error().display(), "unsupported: unknown OCR engine " + quoted +
                                            "; expected \"tesseract\" or \"paddle\" (\"paddle\" requires a "
                                            "published wheel or an `ocr` feature build)");
  }
}

// The variable belongs to the whole process, so it is set before the first engine is made and
// removed after the last.
TEST(OcrFacade, TessdataReplacesTheEnvironmentsFolderUnlessEmpty) {
  ::setenv("VARNE_TESSDATA", "/from/env", 1);
  struct Case {
    std::optional<std::string> tessdata;
    std::string folder;
  };
  // An empty folder counts as not given and falls back to the environment, just like nullopt.
  const Case cases[] = {{std::nullopt, "/from/env"}, {"", "/from/env"}, {"/given", "/given"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto engine = make_ocr_engine("tesseract", c.tessdata);
    ASSERT_TRUE(engine);
    // The folder is a field of the concrete engine, hence the downcast; a null result would mean
    // the name chose another type. The pointer is borrowed from engine and ends with this round of
    // the loop.
    const auto* tesseract = dynamic_cast<const ocr::tesseract::TesseractEngine*>(engine->get());
    ASSERT_NE(tesseract, nullptr);
    EXPECT_EQ(tesseract->tessdata, c.folder);
  }
  ::unsetenv("VARNE_TESSDATA");
}

}  // namespace
}  // namespace pagewren::api
