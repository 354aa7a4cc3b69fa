#pragma once
// The Tesseract driver: an OcrEngine that recognises a raster by running the
// external `tesseract` program on a PNG file of it and reading the word rows
// of the TSV table it prints.
//
// Per recognition: the raster is encoded as PNG (grey when every pixel is
// grey) and written into the
// temporary directory as "pagewren_ocr_{pid}_{n}.png" (n from a process-wide
// counter), created new with mode 0600 and O_EXCL | O_NOFOLLOW, so an
// existing file or a planted link is never opened: the next counter value
// is tried instead, a bounded number of times. The file is removed on every
// path once created, a failed write included. The program is started as
//   {program} {file} stdout --psm {mode} -l {language} tsv
// from an argument vector (no shell), with TESSDATA_PREFIX set to the data
// folder when there is one (child_process.h for how it is run). The PNG
// records the resolution the raster was rendered at (pHYs), and
// "--dpi {dpi}" follows "stdout" when that resolution is known, so the
// program never has to guess the size of the print.
//
// A page whose words have a mean confidence below kUprightConfidence (a
// scan fed in turned reads as garbage) is read a second time in mode 1,
// where the program finds the page's orientation first (its "osd" data);
// the reading of higher mean confidence counts. The second reading failing
// leaves the first. Words say which way their text runs (OcrWord::turn,
// from their lines: the program reads a page turned three quarters as it
// stands).
//
// Each run is bounded by `timeout`: a program still running then is killed
// with its process group and the recognition fails with "tesseract timed
// out after {seconds} s"; a signal interrupting the wait (Ctrl-C in the
// interpreter) kills it the same way and fails with "tesseract
// interrupted". Both are Unsupported, like the program's other failures.
//
// Hostile output: standard output is read up to kMaxOutput bytes (beyond it
// the program is stopped and the recognition fails; a dense page prints well
// under 1 MiB, and the bound keeps the words and the text page made of them
// bounded too); standard error up to kMaxErrorText bytes is kept for the
// failure text. The TSV parser skips malformed rows and reads each row once,
// so any table parses in time linear in its size.
//
// Thread safety: an engine is immutable; recognitions may run at once (the
// counter is atomic, file names never repeat within the process).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/pixmap.h"
#include "ocr/engine.h"
#include "ocr/error.h"

namespace pagewren::ocr::tesseract {

inline constexpr std::size_t kMaxOutput = std::size_t{16} << 20;
inline constexpr std::size_t kMaxErrorText = std::size_t{64} << 10;
// Names already taken in the temporary directory are skipped this many
// times before the creation fails.
inline constexpr int kMaxNameAttempts = 64;
// A run's time limit unless VARNE_TIMEOUT sets another: far beyond what a
// dense page takes at 600 dpi on a busy machine.
inline constexpr std::chrono::milliseconds kDefaultTimeout{300'000};
// Below this mean word confidence a page is read again finding its
// orientation first (upright pages read 85 to 97, noisy ones above 70;
// pages turned a quarter or a half around read below 40).
inline constexpr float kUprightConfidence = 60.0f;
// The program's page segmentation with orientation detection.
inline constexpr std::uint32_t kOrientationMode = 1;
// The longest VARNE_TIMEOUT accepted: a year.
inline constexpr double kMaxTimeoutSeconds = 365.0 * 86400.0;

class TesseractEngine final : public OcrEngine {
 public:
  // A program name looked up on the search path, or a path.
  std::string program = "tesseract";
  // The language-data folder handed to the program as TESSDATA_PREFIX;
  // none: the program's environment is inherited unchanged.
  std::optional<std::string> tessdata;
  std::uint32_t page_segmentation_mode = 3;
  // How long one run may take.
  std::chrono::milliseconds timeout = kDefaultTimeout;

  // `dpi` (when finite and positive) is handed to the program and written
  // into the PNG.
  Result<std::vector<OcrWord>> recognize(const image::Pixmap& raster, std::string_view language,
                                         float dpi) override;
};

// The engine of the environment: the program from VARNE_TESSERACT when it is
// set and valid UTF-8 (even empty), else "tesseract"; the data folder from
// VARNE_TESSDATA when set (any bytes); the time limit from VARNE_TIMEOUT,
// in seconds (a number above 0 and at most a year, fractions allowed; unset
// or empty keeps the default). Read anew at every call. InvalidArgument
// "VARNE_TIMEOUT must be a number of seconds above 0 and at most 31536000,
// not {quoted value}" for any other value: a typo must not silently become
// the default.
Result<TesseractEngine> config_from_env();

// The word rows (level 5) of Tesseract's TSV table, in order. The header
// names the columns; without one of level, left, top, width, height, conf
// and text there are no words. Rows that are short, have a negative or
// unreadable confidence, blank text, an unreadable or non-finite
// coordinate, or a width or height not above 0 are skipped. Text spans from
// the text column to the row's end (tabs kept), trimmed of white space.
// When the table also numbers pages, blocks, paragraphs and lines
// (page_num, block_num, par_num, line_num), each paragraph becomes a block
// and each line a line of the words (OcrWord::block and ::line, counted
// from 0 in the table's order); otherwise every word stands alone.
std::vector<OcrWord> parse_tsv(std::string_view tsv);

// The mean confidence of the words, weighted by their characters; 0 for
// none.
float reading_confidence(std::span<const OcrWord> words);

// Sets each word's turn from its line's run (the way from the centre of its
// first word to the last's); words of single-word lines take the turn of
// most words.
void set_turns(std::vector<OcrWord>& words);

// The counter that names temporary files (the next value a recognition
// takes); for tests.
std::uint64_t next_file_number();

}  // namespace pagewren::ocr::tesseract
