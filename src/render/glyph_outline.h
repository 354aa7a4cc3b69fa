#pragma once
// Glyph outlines on their way from a font program to an output: the sink
// interface every producer writes to (FreeType outlines, the Type 1
// charstring interpreter), the sink that builds a rasteriser path, and the
// offset adaptor that places the accent of a Type 1 composite glyph.
//
// Coordinates are glyph space in the program's own units (y up). Producers
// call move, then lines and curves, and may close; sinks accept any order
// (a segment with no open contour starts one at the last move point). No
// sink allocates more than the segments it is given; single-threaded.
#include <optional>

#include "core/geometry.h"
#include "render/canvas.h"

namespace pagewren::render {

class GlyphOutlineSink {
 public:
  virtual ~GlyphOutlineSink() = default;
  virtual void move(float x, float y) = 0;
  virtual void line(float x, float y) = 0;
  virtual void quad(float x1, float y1, float x, float y) = 0;
  virtual void curve(float x1, float y1, float x2, float y2, float x, float y) = 0;
  virtual void close() = 0;
};

// A finished glyph outline: the path in glyph space and its bounds (control
// points included).
struct GlyphPath {
  canvas::Path path;
  core::Rect bounds;
};

// Builds a rasteriser path. A move right after a move replaces it; a close
// right after a close adds nothing; quadratic segments become the cubic
// that draws the same curve.
class PathSink final : public GlyphOutlineSink {
 public:
  void move(float x, float y) override;
  void line(float x, float y) override;
  void quad(float x1, float y1, float x, float y) override;
  void curve(float x1, float y1, float x2, float y2, float x, float y) override;
  void close() override;

  std::size_t verb_count() const { return path_.verbs.size(); }
  // The path when it has at least two verbs and finite bounds.
  std::optional<GlyphPath> finish() &&;

 private:
  void open_contour();

  canvas::Path path_;
  core::Point start_;    // the last move point
  core::Point current_;
  bool open_ = false;    // a contour is open (a segment may follow)
};

// Adds (dx, dy) to every point and forwards to the inner sink.
class OffsetSink final : public GlyphOutlineSink {
 public:
  OffsetSink(GlyphOutlineSink& inner, float dx, float dy) : inner_(inner), dx_(dx), dy_(dy) {}
  void move(float x, float y) override { inner_.move(x + dx_, y + dy_); }
  void line(float x, float y) override { inner_.line(x + dx_, y + dy_); }
  void quad(float x1, float y1, float x, float y) override { inner_.quad(x1 + dx_, y1 + dy_, x + dx_, y + dy_); }
  void curve(float x1, float y1, float x2, float y2, float x, float y) override {
    inner_.curve(x1 + dx_, y1 + dy_, x2 + dx_, y2 + dy_, x + dx_, y + dy_);
  }
  void close() override { inner_.close(); }

 private:
  GlyphOutlineSink& inner_;
  float dx_;
  float dy_;
};

}  // namespace pagewren::render
