/*
 * Draws a PlotScene with Cairo into a PendingFile, as SVG or PNG by the path's extension. drawPlot
 * opens the file, makes a surface and passes it to paint(), where a Painter lays down the heat
 * map, bands, walk, level strip, axes, timeline and legend in that order, so later layers cover
 * earlier ones. Cairo hands its bytes to writeToFd, which sends them to the file's descriptor.
 * Cairo keeps errors in its objects, so their status is read after the drawing and again after the
 * output. The file is returned uncommitted.
 */
#include "tools/Plot.hpp"

#include "client/Result.hpp"
#include "tools/SoundFile.hpp"
#include "tools/ToolError.hpp"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace vesk::tools {

// The tools drive the clients, in their terms.
using namespace client;

namespace {

using L = PlotLayout;

// Components run from 0 to 1, as Cairo takes them.
struct Colour {
  double r, g, b;
};

// Also used for groups below 0 and for the ring around the chosen loop.
constexpr Colour kWalk{0.1, 0.35, 0.95};
constexpr Colour kLoop{0.1, 0.7, 0.25};
constexpr Colour kRequest{0.9, 0.05, 0.05};
constexpr Colour kText{0.1, 0.1, 0.1};
constexpr Colour kLevel{0.45, 0.45, 0.5};
// Cluster colours, distinct from the heat map's greys and oranges.
constexpr Colour kGroups[] = {{0.12, 0.47, 0.71}, {0.17, 0.63, 0.17}, {0.84, 0.15, 0.16},
                              {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29}, {0.89, 0.47, 0.76},
                              {0.09, 0.75, 0.81}, {0.74, 0.74, 0.13}, {0.50, 0.50, 0.50},
                              {0.0, 0.0, 0.5}};

// Groups from 0 up wrap round the ten colours, so group 12 shares the colour of group 2.
Colour groupColour(Index group) {
  if (group < 0) return kWalk;
  return kGroups[static_cast<std::size_t>(group) % std::size(kGroups)];
}

// The heat map's colour of a block: grey from dark (alike) to white (distinct), orange from
// deep to pale for blocks holding a pair the threshold admits.
Colour heat(double relative, bool admitted) {
  // With g from 0 to 1, grey runs from 0.2 to 1.0, and an admitted block from (0.85, 0.3, 0) to
  // (1, 0.8, 0.55).
  const double g = std::clamp(relative, 0.0, 1.0);
  if (admitted) return {0.85 + 0.15 * g, 0.3 + 0.5 * g, 0.55 * g};
  const double grey = 0.2 + 0.8 * g;
  return {grey, grey, grey};
}

// Lower-cased with its dot, so "a.PNG" gives ".png"; empty when the path has no extension.
std::string extensionOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
  // accept.
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Cairo's stream callback; `closure` points to the descriptor, which must stay alive as long as
// the surface may write. It loops because write() may take only part of the data, and tries again
// when a signal interrupts it. A write of 0 bytes counts as an error, or the loop would not end.
cairo_status_t writeToFd(void* closure, const unsigned char* data, unsigned int length) {
  const int fd = *static_cast<int*>(closure);
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

// Drops the reference the create call returned; a context drawing from the surface holds one of
// its own.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// A tick step in seconds giving at most about `most` ticks over `span` seconds.
double tickStep(double span, int most) {
  // The steps ascend, so the first that fits is the finest. For 12 s and at most 8, a step of 1
  // gives 12 and is refused, while 2 gives 6 and is taken; the tick at 0 comes on top.
  for (double step : {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0,
                      300.0, 600.0})
    if (span / step <= most) return step;
  // Longer spans take whole multiples of ten minutes: 9000 s in 8 is 1125 s, rounded up to 1200.
  return std::ceil(span / most / 600.0) * 600.0;
}

// The step sets the decimals, so neighbouring ticks never read alike: two for 0.05, one for 0.5,
// none for 2.
std::string secondsText(double seconds, double step) {
  char text[32];
  std::snprintf(text, sizeof text, step < 0.1 ? "%.2f" : step < 1.0 ? "%.1f" : "%.0f", seconds);
  return text;
}

// Draws one scene on one context; it owns neither, and both must outlive it. The methods share the
// context's colour, line width and path, so each sets what it needs and fills or strokes its
// shapes before the next begins.
class Painter {
public:
  Painter(cairo_t* cr, const PlotScene& scene) : mCr(cr), mScene(scene) {
    // At least one, so that a source without frames neither divides by zero below nor gives
    // clampFrame an upper bound under its lower one.
    mFrames = std::max<Index>(scene.numFrames, 1);
    mCell = static_cast<double>(L::kMatrix) / static_cast<double>(mFrames);
    mFrameSeconds = static_cast<double>(scene.hopSize) / scene.sampleRate;
  }

  void paint() {
    // The whole surface starts out transparent, so the white has to be painted first.
    cairo_set_source_rgb(mCr, 1, 1, 1);
    cairo_paint(mCr);
    cairo_select_font_face(mCr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    heatMap();
    frameBands();
    switch (mScene.drawing) {
    case WalkDrawing::kPath:
      pathOnMatrix();
      break;
    case WalkDrawing::kVisits:
      visitsOnMatrix();
      break;
    case WalkDrawing::kLoops:
      loopsOnMatrix();
      break;
    }
    levelStrip();
    matrixAxes();
    timeline();
    legend();
  }

private:
  // The centre of frame f's cell along the matrix's axes (x across, y down).
  double x(Index f) const { return L::kLeft + (static_cast<double>(clampFrame(f)) + 0.5) * mCell; }
  double y(Index f) const { return L::kTop + (static_cast<double>(clampFrame(f)) + 0.5) * mCell; }
  // Frames out of range are drawn at the edge: a loop whose end is mFrames, one past the last
  // frame, lands in the last column.
  Index clampFrame(Index f) const { return std::clamp<Index>(f, 0, mFrames - 1); }

  void colour(Colour c, double alpha = 1.0) { cairo_set_source_rgba(mCr, c.r, c.g, c.b, alpha); }

  // An image of one pixel per block, drawn stretched over the matrix's square.
  template <typename PixelOf>
  void blockImage(Index blocks, PixelOf pixelOf) {
    // The scale below divides by the number of blocks.
    if (blocks < 1) return;
    const int size = static_cast<int>(blocks);
    Surface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    // Cairo must be done with the pixels before they are written directly, and told of the change
    // afterwards by mark_dirty, or it may draw from stale contents.
    cairo_surface_flush(image.get());
    unsigned char* data = cairo_image_surface_get_data(image.get());
    // In bytes, and possibly more than four per pixel of the row, so rows are found through it and
    // not through `size`.
    const int stride = cairo_image_surface_get_stride(image.get());
    if (!data) return;
    for (int r = 0; r < size; ++r) {
      // ARGB32 pixels are 32-bit words in the machine's own byte order, so they are stored whole
      // and not byte by byte.
      auto* row = reinterpret_cast<std::uint32_t*>(data + r * stride);
      for (int c = 0; c < size; ++c)
        row[c] = pixelOf(r, c);
    }
    cairo_surface_mark_dirty(image.get());
    // Keeps the shift, the scale and the image source from reaching whatever is drawn next.
    cairo_save(mCr);
    cairo_translate(mCr, L::kLeft, L::kTop);
    cairo_scale(mCr, static_cast<double>(L::kMatrix) / size,
                static_cast<double>(L::kMatrix) / size);
    cairo_set_source_surface(mCr, image.get(), 0, 0);
    // The filter belongs to the pattern just set as source, so it has to follow that call. Nearest
    // keeps the blocks' edges sharp where the default would blur them together.
    cairo_pattern_set_filter(cairo_get_source(mCr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(mCr, 0, 0, size, size);
    cairo_fill(mCr);
    cairo_restore(mCr);
  }

  static std::uint32_t pixel(Colour c, double alpha = 1.0) {
    // Cairo's ARGB32 holds premultiplied components.
    auto byte = [&](double v) {
      return static_cast<std::uint32_t>(std::lround(std::clamp(v * alpha, 0.0, 1.0) * 255.0));
    };
    // Alpha is in the top byte, so white at half alpha is 0x80808080 and a word of 0 is fully
    // transparent.
    return (byte(1.0) << 24) | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
  }

  void heatMap() {
    const auto& d = mScene.picture.distances;
    // Shades are relative to the largest mean, whose block is the lightest; when no mean is above
    // 0 the divisor 1 avoids 0 / 0.
    const double largest = d.largestMean() > 0.0 ? d.largestMean() : 1.0;
    const auto& threshold = mScene.picture.threshold;
    blockImage(d.blocks(), [&](int r, int c) {
      // The minimum decides, not the mean: one pair strictly under the threshold turns the block
      // orange, while the mean still sets how pale it is.
      const bool admitted = threshold && d.minimum(r, c) < *threshold;
      return pixel(heat(d.mean(r, c) / largest, admitted));
    });
  }

  // Group bands and mark ticks along the top and the left of the matrix.
  void frameBands() {
    const auto& groups = mScene.picture.frameGroups;
    const auto& marks = mScene.picture.frameMarks;
    // One rectangle per run of frames of a group, so that no seams show between cells.
    for (std::size_t f = 0, end = 0; f < groups.size(); f = end) {
      // Moves at least one frame, since groups[f] equals itself, so the outer loop ends. Groups 0
      // 0 1 give one rectangle two cells long and another of one cell.
      while (end < groups.size() && groups[end] == groups[f])
        ++end;
      colour(groupColour(groups[f]));
      const double at = static_cast<double>(f) * mCell;
      const double length = static_cast<double>(end - f) * mCell;
      cairo_rectangle(mCr, L::kLeft + at, L::kGroupsAt, length, L::kStrip);
      // The left band is as far from the matrix as the top one: kGroupsAt - kTop is -9, so it
      // starts at 72 - 9 = 63.
      cairo_rectangle(mCr, L::kGroupsAt - L::kTop + L::kLeft, L::kTop + at, L::kStrip, length);
      cairo_fill(mCr);
    }
    colour(kText);
    for (std::size_t f = 0; f < marks.size(); ++f) {
      if (!marks[f]) continue;
      const double at = static_cast<double>(f) * mCell;
      // At least one unit wide, so that a mark still shows when the cells are narrower than that.
      const double w = std::max(mCell, 1.0);
      cairo_rectangle(mCr, L::kLeft + at, L::kMarksAt, w, L::kStrip);
      cairo_rectangle(mCr, L::kMarksAt - L::kTop + L::kLeft, L::kTop + at, L::kStrip, w);
    }
    cairo_fill(mCr);
  }

  // Staying on the same frame is not continuing, so it counts as a jump.
  static bool continues(Index from, Index to) { return to == from + 1; }

  // Compares neighbouring steps, so it is 0 for a walk of one step or none.
  std::size_t jumpCount() const {
    std::size_t jumps = 0;
    for (std::size_t k = 1; k < mScene.steps.size(); ++k)
      jumps += !continues(mScene.steps[k - 1].frame, mScene.steps[k].frame);
    return jumps;
  }

  // Runs along the diagonal; a jump from a to b as a step through the pair's cell (row a,
  // column b), marked with a dot. Beyond the latest kSolidJumps jumps, the older ones are
  // thin and faint.
  void pathOnMatrix() {
    const auto& steps = mScene.steps;
    const std::size_t jumps = jumpCount();
    // Of 100 jumps, the first 60 are faint and the latest 40 solid.
    const std::size_t faintJumps = jumps > L::kSolidJumps ? jumps - L::kSolidJumps : 0;
    // The faint pass comes first, so that the solid lines lie over it.
    for (int pass = 0; pass < 2; ++pass) {
      const bool faint = pass == 0;
      if (faint && faintJumps == 0) continue;
      cairo_set_line_width(mCr, faint ? 0.6 : 1.2);
      colour(kWalk, faint ? 0.25 : 1.0);
      std::size_t jump = 0;
      bool drawing = faint;
      for (std::size_t k = 1; k < steps.size(); ++k) {
        const Index a = steps[k - 1].frame, b = steps[k].frame;
        // Only a jump changes the choice, so the run after it is drawn in the same pass. With 60
        // faint jumps, numbers 0 to 59 match the first pass and the rest the second.
        if (!continues(a, b)) drawing = (jump++ < faintJumps) == faint;
        if (!drawing) continue;
        // Each segment starts with its own move, so parts left out need no special care.
        cairo_move_to(mCr, x(a), y(a));
        // A jump from 3 to 10 goes across row 3 to column 10, then down to the diagonal.
        if (!continues(a, b)) cairo_line_to(mCr, x(b), y(a));
        cairo_line_to(mCr, x(b), y(b));
      }
      cairo_stroke(mCr);
      // The jumps are counted afresh for the dots, which need a loop of their own because they are
      // filled and the lines stroked.
      jump = 0;
      for (std::size_t k = 1; k < steps.size(); ++k) {
        const Index a = steps[k - 1].frame, b = steps[k].frame;
        if (continues(a, b) || (jump++ < faintJumps) != faint) continue;
        // Without it the arc would be joined to the previous dot by a line and the fill would
        // cover the area between them.
        cairo_new_sub_path(mCr);
        cairo_arc(mCr, x(b), y(a), faint ? 1.5 : 2.5, 0, 2 * M_PI);
      }
      cairo_fill(mCr);
    }
  }

  // Each frame's level as a bar to the right of its row, from the strip's floor (the quietest
  // frame's tens of dB, -60 dB at the lowest) to 0 dB.
  void levelStrip() {
    const auto& levels = mScene.frameLevels;
    // min_element would return end() here, which must not be read.
    if (levels.empty()) return;
    const double quietest = *std::min_element(levels.begin(), levels.end());
    // A quietest level of -34 gives a floor of -40, and -75 gives -60. The upper bound of -10
    // keeps the divisions by -floor away from zero when every frame is near 0 dB.
    const double floor = std::clamp(10.0 * std::floor(quietest / 10.0), L::kLevelFloor, -10.0);
    const double width = L::kLevelWidth;
    colour(kLevel);
    for (std::size_t f = 0; f < levels.size(); ++f) {
      // With a floor of -40, a level of -10 gives 30 / 40 = 0.75 of the width.
      const double share = std::clamp((levels[f] - floor) / -floor, 0.0, 1.0);
      cairo_rectangle(mCr, L::kLevelAt, L::kTop + static_cast<double>(f) * mCell, share * width,
                      std::max(mCell, 0.5));
    }
    cairo_fill(mCr);
    colour(kText);
    cairo_set_line_width(mCr, 1.0);
    // The half-unit inset centres the one-unit line on whole pixels, which keeps it crisp; the
    // other frames do the same.
    cairo_rectangle(mCr, L::kLevelAt + 0.5, L::kTop + 0.5, width - 1, L::kMatrix - 1);
    cairo_stroke(mCr);
    for (double db : {floor, 0.0}) {
      const double at = L::kLevelAt + (db - floor) / -floor * width;
      cairo_move_to(mCr, at, L::kTop - 4);
      cairo_line_to(mCr, at, L::kTop);
      cairo_stroke(mCr);
      text(makeMessage(static_cast<int>(db)), at, L::kTop - 6, 0.5, 9);
    }
    text("level (dB)", L::kLevelAt + width / 2, L::kTop - 18, 0.5, 10);
  }

  // Each move a -> b a dot in the pair's cell, in the colour of b's group.
  void visitsOnMatrix() {
    const auto& steps = mScene.steps;
    for (std::size_t k = 1; k < steps.size(); ++k) {
      colour(groupColour(steps[k].group), 0.85);
      cairo_arc(mCr, x(steps[k].frame), y(steps[k - 1].frame), 1.8, 0, 2 * M_PI);
      // Filled one by one, as the colour may change with each dot and a pending arc would be
      // joined to the next by a line.
      cairo_fill(mCr);
    }
  }

  // The candidate blocks are laid over the heat map first, so that the cross and the ring stay
  // visible on top of them.
  void loopsOnMatrix() {
    const auto& picture = mScene.picture;
    const Index blocks = picture.distances.blocks();
    if (!picture.loopBlocks.empty())
      blockImage(blocks, [&](int r, int c) {
        // loopBlocks must hold blocks * blocks flags, row by row. Unset blocks are transparent and
        // leave the heat map showing.
        return picture.loopBlocks[static_cast<std::size_t>(r * blocks + c)] ? pixel(kLoop)
                                                                            : std::uint32_t{0};
      });
    // A loop (start, end) stands in row start, column end (its last frame is end - 1).
    cairo_set_line_width(mCr, 2.0);
    if (const auto& request = picture.requestedLoop) {
      const double cx = x(request->second), cy = y(request->first);
      colour(kRequest);
      cairo_move_to(mCr, cx - 7, cy - 7);
      cairo_line_to(mCr, cx + 7, cy + 7);
      cairo_move_to(mCr, cx - 7, cy + 7);
      cairo_line_to(mCr, cx + 7, cy - 7);
      cairo_stroke(mCr);
    }
    // The cross's arms end at the corners of a square around this ring, so both can be seen when
    // they mark the same loop.
    if (const auto& chosen = picture.chosenLoop) {
      colour(kWalk);
      cairo_arc(mCr, x(chosen->second), y(chosen->first), 7, 0, 2 * M_PI);
      cairo_stroke(mCr);
    }
  }

  // `alignX` is the share of the text's width put left of `tx`: 0 starts there, 0.5 centres, 1
  // ends there; `ty` is the baseline. The size has to be set before measuring. The source is left
  // at kText, so callers set their own colour again.
  void text(const std::string& s, double tx, double ty, double alignX = 0.0, double size = 11) {
    cairo_set_font_size(mCr, size);
    cairo_text_extents_t e;
    cairo_text_extents(mCr, s.c_str(), &e);
    colour(kText);
    cairo_move_to(mCr, tx - alignX * e.x_advance, ty);
    cairo_show_text(mCr, s.c_str());
  }

  // Ticks every step seconds of source time along both sides of the matrix.
  void matrixAxes() {
    const double span = static_cast<double>(mFrames) * mFrameSeconds;
    const double step = tickStep(span, 8);
    cairo_set_line_width(mCr, 1.0);
    // The small slack keeps the tick at the very end when adding up the steps has overshot it by a
    // rounding error.
    for (double t = 0.0; t <= span + 1e-9; t += step) {
      const double at = t / mFrameSeconds * mCell;
      colour(kText);
      cairo_move_to(mCr, L::kLeft + at, L::kTop + L::kMatrix);
      cairo_line_to(mCr, L::kLeft + at, L::kTop + L::kMatrix + 4);
      // These ticks stand 18 to 22 units out, clear of the mark strip, which reaches 17.
      cairo_move_to(mCr, L::kLeft - 22, L::kTop + at);
      cairo_line_to(mCr, L::kLeft - 18, L::kTop + at);
      cairo_stroke(mCr);
      text(secondsText(t, step), L::kLeft + at, L::kTop + L::kMatrix + 15, 0.5, 10);
      text(secondsText(t, step), L::kLeft - 24, L::kTop + at + 4, 1.0, 10);
    }
    text("source time (s), across and down", L::kLeft + L::kMatrix / 2.0, L::kTop + L::kMatrix + 29,
         0.5);
    colour(kText);
    cairo_rectangle(mCr, L::kLeft + 0.5, L::kTop + 0.5, L::kMatrix - 1, L::kMatrix - 1);
    cairo_set_line_width(mCr, 1.0);
    cairo_stroke(mCr);
  }

  void timeline() {
    const double left = L::kLeft, top = L::kTimelineTop, width = L::kMatrix, height = L::kTimeline;
    // Counts at least one sample, so that an empty render does not divide by zero.
    const double seconds =
        std::max(static_cast<double>(mScene.renderLength), 1.0) / mScene.sampleRate;
    auto tx = [&](Index time) {
      return left + static_cast<double>(time) / mScene.sampleRate / seconds * width;
    };
    auto ty = [&](Index f) {
      // Cairo's y grows downwards, so the height is turned over to put frame 0 at the bottom. With
      // 100 frames in 150 units its centre is 0.75 above the lower edge.
      return top + height - (static_cast<double>(clampFrame(f)) + 0.5) * height / mFrames;
    };
    const auto& steps = mScene.steps;
    // Read with the same index as `steps`, so it must be at least as long.
    const auto& times = mScene.stepTimes;
    cairo_save(mCr);
    cairo_rectangle(mCr, left, top, width, height);
    // Steps at or past the render's end would otherwise spill over the box; the restore below
    // lifts the clip before labels are drawn outside it.
    cairo_clip(mCr);
    if (mScene.drawing == WalkDrawing::kVisits) {
      for (std::size_t k = 0; k < steps.size(); ++k) {
        colour(groupColour(steps[k].group));
        cairo_rectangle(mCr, tx(times[k]) - 1, ty(steps[k].frame) - 1, 2, 2);
        cairo_fill(mCr);
      }
    } else {
      colour(kWalk);
      cairo_set_line_width(mCr, 1.0);
      // One connected line, in which a jump shows as a steep stroke between two runs.
      for (std::size_t k = 0; k < steps.size(); ++k)
        if (k == 0)
          cairo_move_to(mCr, tx(times[k]), ty(steps[k].frame));
        else
          cairo_line_to(mCr, tx(times[k]), ty(steps[k].frame));
      cairo_stroke(mCr);
    }
    cairo_restore(mCr);

    colour(kText);
    cairo_set_line_width(mCr, 1.0);
    cairo_rectangle(mCr, left + 0.5, top + 0.5, width - 1, height - 1);
    cairo_stroke(mCr);
    const double step = tickStep(seconds, 8);
    for (double t = 0.0; t <= seconds + 1e-9; t += step) {
      const double at = left + t / seconds * width;
      cairo_move_to(mCr, at, top + height);
      cairo_line_to(mCr, at, top + height + 4);
      cairo_stroke(mCr);
      text(secondsText(t, step), at, top + height + 15, 0.5, 10);
    }
    const double span = static_cast<double>(mFrames) * mFrameSeconds;
    // Fewer ticks than along the width, as the box is only 150 units high.
    const double sourceStep = tickStep(span, 4);
    for (double t = 0.0; t <= span + 1e-9; t += sourceStep) {
      const double at = top + height - t / span * height;
      colour(kText);
      cairo_move_to(mCr, left - 4, at);
      cairo_line_to(mCr, left, at);
      cairo_stroke(mCr);
      text(secondsText(t, sourceStep), left - 6, at + 4, 1.0, 10);
    }
    text(mScene.drawing == WalkDrawing::kVisits
             ? "output time (s): the source frame played, coloured by its cluster"
             : "output time (s): the source frame played",
         left + width / 2, top + height + 29, 0.5);
    cairo_save(mCr);
    // The origin is moved first and then turned, so the text drawn at (0, 0) reads upwards,
    // centred on the box's height.
    cairo_translate(mCr, left - 40, top + height / 2);
    cairo_rotate(mCr, -M_PI / 2);
    text("source time (s)", 0, 0, 0.5, 10);
    cairo_restore(mCr);
  }

  void legend() {
    text(mScene.title, L::kLeft, 16, 0.0, 13);
    const auto& picture = mScene.picture;
    std::string line = "grey: frame distance, dark alike to light distinct";
    if (picture.threshold) {
      char t[32];
      std::snprintf(t, sizeof t, "%g", *picture.threshold);
      line += std::string("; orange: pairs under threshold ") + t;
    }
    text(line, L::kLeft, 32, 0.0, 10);
    switch (mScene.drawing) {
    case WalkDrawing::kPath:
      line = "blue: the walk, runs along the diagonal, each jump a step to its pair (dot)";
      if (jumpCount() > L::kSolidJumps)
        line += makeMessage(", the ", L::kSolidJumps, " latest of ", jumpCount(), " in full");
      break;
    case WalkDrawing::kVisits:
      line = "dots: moves (row from, column to), coloured by cluster; bands: clusters";
      break;
    case WalkDrawing::kLoops:
      line = makeMessage("green: ", picture.loopCount,
                         " candidate loops (start down, end across); red x: asked; blue o: played");
      break;
    }
    // Added for each kind of drawing, as frameBands() draws the marks whichever is chosen.
    if (!picture.markName.empty()) line += "; black ticks: " + picture.markName;
    text(line, L::kLeft, 45, 0.0, 10);
  }

  cairo_t* mCr;
  const PlotScene& mScene;
  Index mFrames = 1;
  // The side of a frame's cell in drawing units: 512 / mFrames, so under 1 beyond 512 frames.
  double mCell = 1.0;
  // Source time from one frame to the next.
  double mFrameSeconds = 1.0;
};

// A context in error ignores further drawing and keeps its first error, so one check at the end
// covers it all, a surface that could not be created included.
void paint(cairo_surface_t* surface, const PlotScene& scene) {
  Context cr(cairo_create(surface));
  Painter(cr.get(), scene).paint();
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
    throw failure(std::string("cannot draw the plot: ") +
                  cairo_status_to_string(cairo_status(cr.get())));
}

} // namespace

void checkPlotPath(const std::string& path) {
  const std::string ext = extensionOf(path);
  // "-" has no extension, so standard output is refused here as well.
  if (ext != ".png" && ext != ".svg")
    throw usageError("--plot writes .png or .svg files, not '" + path + "'");
  // With an error code, a path that does not exist yet gives false and no exception.
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    throw usageError("--plot: '" + path + "' is a directory");
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  // Making a file in a folder takes permission both to write in it and to search it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw usageError(makeMessage("--plot: cannot write in '", folder, "': ", std::strerror(errno)));
}

std::unique_ptr<PendingFile> drawPlot(const std::string& path, const PlotScene& scene) {
  // Opened before drawing, so an unwritable target fails early; if anything below throws, the file
  // goes away uncommitted.
  auto file = std::make_unique<PendingFile>(path);
  // Cairo is given this variable's address, so it is declared outside the surfaces' blocks and
  // outlives them.
  int fd = file->fd();
  cairo_status_t status;
  if (extensionOf(path) == ".svg") {
    Surface surface(cairo_svg_surface_create_for_stream(writeToFd, &fd, L::kWidth, L::kHeight));
    paint(surface.get(), scene);
    // The rest of the SVG is written here, so only afterwards does the status tell of failed
    // writes.
    cairo_surface_finish(surface.get());
    status = cairo_surface_status(surface.get());
  } else {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, L::kWidth, L::kHeight));
    paint(surface.get(), scene);
    status = cairo_surface_write_to_png_stream(surface.get(), writeToFd, &fd);
  }
  // The text's font caches would otherwise live to the end of the process, as if leaked;
  // nothing is drawn after the one picture of a render.
  cairo_debug_reset_static_data();
  // Follows Cairo's reset and the end of the surfaces, because Cairo's fonts hold fontconfig
  // objects until then.
  FcFini();
  if (status != CAIRO_STATUS_SUCCESS)
    throw failure("cannot write '" + path + "': " + cairo_status_to_string(status));
  // The caller still has to finish() and commit() it.
  return file;
}

} // namespace vesk::tools
