/*
 * Reads SVG path data one command at a time and hands each command to a flattener that appends
 * line segments to the caller's list. Reader walks the text with a single cursor, treating spaces
 * and commas as separators. Flattener holds the current point and the subpath start, which every
 * command reads and updates, so commands take effect strictly in path order. Cubics are sampled at
 * twelve equal parameter steps; arcs are first converted to centre form and re-expressed as
 * cubics, which are then sampled the same way.
 */
#include "shared/ui/icons/path_flatten.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace qs::shared::ui::icons {
namespace {

// Lines per cubic, so an arc yields twelve lines per piece, for example 24 for a half turn.
constexpr int kCurvePieces = 12;
// A sweep computed from coordinates carries rounding error; without this slack a quarter turn
// could come out a hair above 90 degrees and be split in two.
constexpr double kSweepSlack = 1e-9;

struct Point {
  double x = 0;
  double y = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Only spaces and commas separate tokens; a tab or newline is read as a command character and
  // rejected.
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == ',')) ++pos_;
  }
  bool done() {
    skip_space();
    return pos_ >= text_.size();
  }
  // Any single character counts here; flatten_path decides whether it names a command.
  bool command(char &out) {
    skip_space();
    if (pos_ >= text_.size()) return false;
    out = text_[pos_++];
    return true;
  }
  bool number(double &out) {
    skip_space();
    // On failure the cursor stays where it was and the caller gives up on the whole path.
    auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), out);
    if (ec != std::errc()) return false;
    pos_ = static_cast<size_t>(end - text_.data());
    return true;
  }
  bool point(Point &out) { return number(out.x) && number(out.y); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

class Flattener {
 public:
  explicit Flattener(std::vector<IconSegment> &out) : out_(out) {}

  // Starts a subpath; close() later returns to this point.
  void move_to(Point p) { current_ = start_ = p; }
  void line_to(Point p) {
    // Every flattened segment is drawn at full weight.
    out_.push_back({kLine, current_.x, current_.y, p.x, p.y, 1});
    current_ = p;
  }
  // Always emits a segment, of zero length when the pen is already at the start, as in "M0 0 Z".
  void close() { line_to(start_); }

  void cubic_to(Point c1, Point c2, Point end) {
    const Point p0 = current_;
    for (int k = 1; k <= kCurvePieces; ++k) {
      // Samples at t = k/12 for k from 1 to 12. The start is already the current point, and at k =
      // 12 only w3 is nonzero, so the last sample lands on end.
      const double t = static_cast<double>(k) / kCurvePieces;
      const double u = 1 - t;
      const double w0 = u * u * u;
      const double w1 = 3 * u * u * t;
      const double w2 = 3 * u * t * t;
      const double w3 = t * t * t;
      line_to({w0 * p0.x + w1 * c1.x + w2 * c2.x + w3 * end.x, w0 * p0.y + w1 * c1.y + w2 * c2.y + w3 * end.y});
    }
    current_ = end;
  }

  // The endpoint parameterisation of an elliptical arc turned into its centre form, as SVG
  // prescribes, then drawn as cubic pieces of equal angle of at most a quarter turn each.
  void arc_to(double rx, double ry, double rotation_degrees, bool large_arc, bool sweep, Point end) {
    // This early return also keeps den nonzero below, since x1 and y1 are both zero only when the
    // two points coincide.
    if (current_.x == end.x && current_.y == end.y) return;  // SVG draws no arc then
    const double phi = rotation_degrees * std::numbers::pi / 180;
    const double cos_phi = std::cos(phi);
    const double sin_phi = std::sin(phi);
    const double hx = (current_.x - end.x) / 2;
    const double hy = (current_.y - end.y) / 2;
    // (x1, y1) is half the chord from end to start, rotated by -phi into the ellipse's own axes.
    const double x1 = cos_phi * hx + sin_phi * hy;
    const double y1 = -sin_phi * hx + cos_phi * hy;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // lambda above 1 means the radii are too small to reach from start to end. Scaling both by
    // sqrt(lambda) makes the chord fit exactly, which brings num to about zero and the centre onto
    // the chord's midpoint.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
      rx *= std::sqrt(lambda);
      ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // fmax stops rounding after that scaling from producing the root of a tiny negative.
    double coef = std::sqrt(std::fmax(0.0, num / den));
    // Of the two candidate centres, the sign picks the one that yields the requested pairing of
    // large-arc and sweep.
    if (large_arc == sweep) coef = -coef;
    const double ccx = coef * rx * y1 / ry;
    const double ccy = -coef * ry * x1 / rx;
    const double cx = cos_phi * ccx - sin_phi * ccy + (current_.x + end.x) / 2;
    const double cy = sin_phi * ccx + cos_phi * ccy + (current_.y + end.y) / 2;

    // These are the start and end angles once the radii are undone. delta is then made positive
    // for sweep 1 and negative for sweep 0, so with y down, sweep 1 turns clockwise on screen.
    const double theta1 = std::atan2((y1 - ccy) / ry, (x1 - ccx) / rx);
    const double theta2 = std::atan2((-y1 - ccy) / ry, (-x1 - ccx) / rx);
    double delta = theta2 - theta1;
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;

    // One piece per started quarter turn: pi/2 gives ceil(1 - 1e-9) = 1 piece, pi gives 2, a hair
    // over pi/2 gives 2, and pi/4 gives 1.
    const int pieces =
        std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - kSweepSlack)));
    const double step = delta / pieces;
    // Each control point lies along the tangent, at k times its length. 4/3 tan(step/4) is the
    // usual factor for a cubic that matches a circular arc of angle step; the tangent's own radii
    // carry it over to the ellipse.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    auto at = [&](double theta) {
      const double ex = rx * std::cos(theta);
      const double ey = ry * std::sin(theta);
      return Point{cx + cos_phi * ex - sin_phi * ey, cy + sin_phi * ex + cos_phi * ey};
    };
    auto tangent = [&](double theta) {
      const double dx = -rx * std::sin(theta);
      const double dy = ry * std::cos(theta);
      return Point{cos_phi * dx - sin_phi * dy, sin_phi * dx + cos_phi * dy};
    };
    for (int i = 0; i < pieces; ++i) {
      const double a = theta1 + step * i;
      const double b = theta1 + step * (i + 1);
      const Point from = at(a);
      // The last piece ends on the given end point rather than on a recomputed one, so rounding
      // cannot leave a gap before the next command; its control point still uses the exact angle.
      const Point to = i + 1 == pieces ? end : at(b);
      const Point ta = tangent(a);
      const Point tb = tangent(b);
      const Point to_exact = at(b);
      cubic_to({from.x + k * ta.x, from.y + k * ta.y}, {to_exact.x - k * tb.x, to_exact.y - k * tb.y}, to);
    }
    current_ = end;
  }

 private:
  std::vector<IconSegment> &out_;
  Point current_;
  Point start_;
};

}  // namespace

bool flatten_path(std::string_view path, std::vector<IconSegment> &out) {
  Reader reader(path);
  Flattener flattener(out);
  // Only absolute upper-case M, L, C, A and Z are accepted, each with exactly one set of
  // parameters: "M0 0 1 1" fails because the third number is read as a command.
  while (!reader.done()) {
    char command = 0;
    if (!reader.command(command)) return false;
    // An L or C before any M starts from (0, 0), the default current point.
    Point p;
    Point c1;
    Point c2;
    switch (command) {
      case 'M':
        if (!reader.point(p)) return false;
        flattener.move_to(p);
        break;
      case 'L':
        if (!reader.point(p)) return false;
        flattener.line_to(p);
        break;
      case 'C':
        if (!reader.point(c1) || !reader.point(c2) || !reader.point(p)) return false;
        flattener.cubic_to(c1, c2, p);
        break;
      case 'A': {
        double rx = 0;
        double ry = 0;
        double rotation = 0;
        double large_arc = 0;
        double sweep = 0;
        // The two flags are read as numbers and count as set when nonzero.
        if (!reader.number(rx) || !reader.number(ry) || !reader.number(rotation) || !reader.number(large_arc) ||
            !reader.number(sweep) || !reader.point(p)) {
          return false;
        }
        // A zero radius is refused before arc_to is reached, since lambda there divides by both
        // radii.
        if (rx == 0 || ry == 0) return false;
        flattener.arc_to(rx, ry, rotation, large_arc != 0, sweep != 0, p);
        break;
      }
      case 'Z': flattener.close(); break;
      default: return false;
    }
  }
  return true;
}

}  // namespace qs::shared::ui::icons
