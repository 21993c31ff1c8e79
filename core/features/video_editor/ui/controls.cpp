/*
 * Turns editor control identifiers into vector drawing commands and accessibility entries. A Pen
 * holds a shared command list, UI, colour and centre, so glyph and icon code gives only offsets
 * from that centre. draw_button picks fill and content colours from the palette by enabled, hover,
 * press and focus state, then hands the content to draw_glyph, draw_action_icon or
 * draw_rate_button_content. Each button and menu item also appends one semantic entry with its
 * rectangle and enabled flag. draw_header and draw_rate_menu compose these pieces in a fixed order
 * into the two output arrays.
 */
#include "features/video_editor/ui/controls.h"

#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/draw.h"
#include "features/video_editor/ui/semantic.h"
#include "features/video_editor/ui/session.h"

namespace qs::features::video_editor::ui {

namespace {

// Strokes relative to a centre, in one colour.
class Pen {
 public:
  // The Pen only stores references to the command list, the UI and the colour, so it must not
  // outlive them; draw_button builds one as a temporary that lasts just for its glyph call.
  Pen(Array &commands, const UI &ui, const Value &colour, double cx, double cy)
      : commands_(commands), ui_(ui), colour_(colour), cx_(cx), cy_(cy) {}

  void line(double x1, double y1, double x2, double y2, double width) const {
    draw_line(commands_, ui_, colour_, cx_ + x1, cy_ + y1, cx_ + x2, cy_ + y2, width);
  }
  // Every polyline goes through icon_path, so path strokes are always 1.6 units wide, unlike line,
  // which takes its width per call.
  void path(std::initializer_list<Point> points) const { icon_path(commands_, ui_, points, colour_, cx_, cy_); }
  void fill(double x, double y, double width, double height, double radius) const {
    draw_rect(commands_, ui_, {cx_ + x, cy_ + y, width, height}, colour_, Value(), radius);
  }

 private:
  Array &commands_;
  const UI &ui_;
  const Value &colour_;
  double cx_;
  double cy_;
};

// An arrow pointing left (u = -1) or right (u = +1) at height y0.
void arrow(const Pen &pen, double u, double y0) {
  // The shaft runs from -6u to 5u and the head's tip meets it at 5u, so u = -1 mirrors the whole
  // arrow about the centre.
  pen.line(-6 * u, y0, 5 * u, y0, 1.6);
  pen.path({{u, y0 - 4}, {5 * u, y0}, {u, y0 + 4}});
}

void level_bars(const Pen &pen) {
  // Each bar is an x position and a height; bars are centred on y = 5, so {-2, 4} spans y 3 to 7.
  const Point bars[] = {{-6, 2}, {-2, 4}, {2, 3}, {6, 2}};
  // Integer-looking heights still divide as doubles here, since Point holds doubles: a height of 3
  // gives 3.5 to 6.5.
  for (const Point &bar : bars) pen.line(bar.x, 5 - bar.y / 2, bar.x, 5 + bar.y / 2, 1.4);
}

// The magnifier of both zoom icons; its outline is drawn 2 units up and left of centre.
void lens(const Pen &pen) {
  pen.path({{-8, -4}, {-6, -7}, {-2, -8}, {2, -6}, {4, -2}, {3, 2}, {0, 4}, {-4, 4}, {-7, 1}, {-8, -4}});
  pen.line(2, 3, 8, 9, 1.8);
  pen.line(-5, -2, 1, -2, 1.4);
}

// The glyph of a header or transport button; false for identifiers without one.
bool draw_glyph(const Pen &pen, const UI &ui, std::u16string_view id) {
  if (id == u"play") {
    // While playing, the play button shows two filled pause bars; otherwise it shows an outlined
    // triangle made of three lines.
    if (ui.playing) {
      pen.fill(-6, -7, 4, 14, 1);
      pen.fill(2, -7, 4, 14, 1);
    } else {
      pen.line(-5, -8, 7, 0, 1.8);
      pen.line(7, 0, -5, 8, 1.8);
      pen.line(-5, 8, -5, -8, 1.8);
    }
  } else if (id == u"start" || id == u"end") {
    const double m = id == u"start" ? 1 : -1;  // the end glyph mirrors the start glyph
    pen.line(-8 * m, -8, -8 * m, 8, 1.8);
    pen.line(5 * m, -7, -4 * m, 0, 1.8);
    pen.line(-4 * m, 0, 5 * m, 7, 1.8);
    pen.line(5 * m, 7, 5 * m, -7, 1.8);
  } else if (id == u"backward" || id == u"forward") {
    const double m = id == u"backward" ? 1 : -1;
    // Two chevrons, centred at x = -3 and x = 3, each point left for backward (m = 1) and right
    // for forward (m = -1).
    for (double c : {-3.0, 3.0}) {
      pen.line(c + 3 * m, -7, c - 3 * m, 0, 1.6);
      pen.line(c - 3 * m, 0, c + 3 * m, 7, 1.6);
    }
  } else if (id == u"undo" || id == u"redo") {
    // The redo arrow is the undo arrow reflected about the vertical axis, through m = -1 on every
    // x coordinate.
    const double m = id == u"undo" ? 1 : -1;
    pen.line(7 * m, 8, 7 * m, 2, 1.7);
    pen.line(7 * m, 2, 2 * m, -3, 1.7);
    pen.line(2 * m, -3, -7 * m, -3, 1.7);
    pen.line(-7 * m, -3, -2 * m, -8, 1.7);
    pen.line(-7 * m, -3, -2 * m, 2, 1.7);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void icon_path(Array &commands, const UI &ui, std::initializer_list<Point> points, const Value &colour, double cx,
               double cy) {
  // Each point after the first draws a line from its predecessor, so n points give n - 1 segments,
  // and an empty or one-point list draws nothing.
  const Point *previous = nullptr;
  for (const Point &p : points) {
    if (previous != nullptr) draw_line(commands, ui, colour, cx + previous->x, cy + previous->y, cx + p.x, cy + p.y, 1.6);
    previous = &p;
  }
}

void draw_action_icon(Array &commands, const UI &ui, const Rect &rect, std::u16string_view id, const Value &colour) {
  // All offsets below are relative to the rectangle's centre, so an icon keeps its place whatever
  // the rectangle's size.
  const Pen pen(commands, ui, colour, rect.x + rect.width / 2, rect.y + rect.height / 2);
  if (id == u"project-split") {
    // s = -1 and s = 1 draw the same shape mirrored left and right.
    for (double s : {-1.0, 1.0}) {
      pen.path({{3 * s, 4}, {3 * s, 7}, {5 * s, 9}, {8 * s, 8}, {9 * s, 5}, {7 * s, 3}, {4 * s, 3}, {3 * s, 4}});
      pen.line(4 * s, 3, -7 * s, -8, 1.6);
    }
  } else if (id == u"project-remove") {
    pen.path({{-6, -4}, {-5, 8}, {5, 8}, {6, -4}});
    pen.line(-8, -5, 8, -5, 1.6);
    pen.path({{-3, -5}, {-3, -8}, {3, -8}, {3, -5}});
    pen.line(-2, -1, -2, 5, 1.4);
    pen.line(2, -1, 2, 5, 1.4);
  } else if (id == u"project-move-earlier" || id == u"project-move-later") {
    const double u = id == u"project-move-earlier" ? -1 : 1;
    arrow(pen, u, 0);
    pen.line(8 * u, -8, 8 * u, 8, 1.6);
  } else if (id == u"project-offset-earlier" || id == u"project-offset-later") {
    arrow(pen, id == u"project-offset-earlier" ? -1 : 1, -3);
    level_bars(pen);
  } else if (id == u"project-speed") {
    pen.path({{-8, -7}, {8, -7}, {8, 7}, {-8, 7}, {-8, -7}});
    pen.line(-8, -3, 8, -3, 1.3);
    pen.line(-8, 3, 8, 3, 1.3);
    pen.line(-4, -7, -4, -3, 1.3);
    pen.line(-4, 3, -4, 7, 1.3);
    pen.line(4, -7, 4, -3, 1.3);
    pen.line(4, 3, 4, 7, 1.3);
  } else if (id == u"project-unlink") {
    pen.path({{-3, -1}, {-5, 1}, {-8, 1}, {-10, -1}, {-10, -4}, {-7, -7}, {-4, -7}, {-2, -5}});
    pen.path({{3, 1}, {5, -1}, {8, -1}, {10, 1}, {10, 4}, {7, 7}, {4, 7}, {2, 5}});
    pen.line(-2, 3, -5, 7, 1.6);
    pen.line(2, -3, 5, -7, 1.6);
  } else if (id == u"project-mute") {
    pen.path({{-8, -3}, {-4, -3}, {1, -7}, {1, 7}, {-4, 3}, {-8, 3}, {-8, -3}});
    // The mute icon reads the project's muted flag: sound waves when unmuted, a cross when muted.
    if (!project(ui).muted) {
      pen.path({{5, -5}, {8, -2}, {8, 2}, {5, 5}});
    } else {
      pen.line(4, -3, 9, 3, 1.6);
      pen.line(4, 3, 9, -3, 1.6);
    }
  } else if (id == u"project-crop") {
    pen.path({{-5, -9}, {-5, 5}, {9, 5}});
    pen.path({{-9, -5}, {5, -5}, {5, 9}});
  } else if (id == u"project-audio-toggle") {
    const Point bars[] = {{-8, 3}, {-4, 6}, {0, 9}, {4, 5}, {8, 3}};
    for (const Point &bar : bars) pen.line(bar.x, -bar.y, bar.x, bar.y, 1.8);
  } else if (id == u"project-crop-apply") {
    pen.path({{-7, 0}, {-2, 5}, {8, -6}});
  } else if (id == u"project-crop-cancel") {
    pen.line(-6, -6, 6, 6, 1.6);
    pen.line(-6, 6, 6, -6, 1.6);
  } else if (id == u"project-crop-reset") {
    for (double s : {-1.0, 1.0}) {
      pen.path({{3 * s, -8}, {8 * s, -8}, {8 * s, -3}});
      pen.path({{3 * s, 8}, {8 * s, 8}, {8 * s, 3}});
    }
  } else if (id == u"project-zoom-out") {
    lens(pen);
  } else if (id == u"project-zoom-in") {
    // Zoom-in is the zoom-out lens plus a vertical stroke, which together with the lens's
    // horizontal stroke forms a plus.
    lens(pen);
    pen.line(-2, -5, -2, 1, 1.4);
  } else if (id == u"project-zoom-fit") {
    for (double s : {-1.0, 1.0}) {
      pen.path({{4 * s, -7}, {9 * s, -7}, {9 * s, 7}, {4 * s, 7}});
      pen.path({{2 * s, -3}, {5 * s, 0}, {2 * s, 3}});
    }
    pen.line(-5, 0, 5, 0, 1.4);
  } else if (id == u"export") {
    // The export icon changes with ui.exporting, so a redraw is needed after that flag changes for
    // the icon to follow.
    if (ui.exporting) {
      pen.path({{-6, -8}, {6, -8}, {6, -5}, {-6, 5}, {-6, 8}, {6, 8}, {6, 5}, {-6, -5}, {-6, -8}});
    } else {
      pen.line(0, -9, 0, 2, 1.7);
      pen.path({{-4, -2}, {0, 2}, {4, -2}});
      pen.path({{-8, 3}, {-8, 8}, {8, 8}, {8, 3}});
    }
  } else if (id == u"preview-rate") {
    pen.path({{-8, -7}, {8, -7}, {8, 4}, {-8, 4}, {-8, -7}});
    pen.path({{-2, -4}, {3, -1.5}, {-2, 1}, {-2, -4}});
    pen.line(0, 4, 0, 7, 1.4);
    pen.line(-4, 7, 4, 7, 1.4);
  }
}

void draw_rate_button_content(Array &commands, const UI &ui, const Rect &rect, std::u16string_view id,
                              std::u16string label, const Value &colour) {
  // The icon sits in a 20-wide box starting 8 units in, the label in the band from x + 30 to 20
  // units short of the right edge, and the chevron centred 13 units from the right. For a rect 100
  // wide, the label spans 30 to 80 and the chevron sits at 87.
  draw_action_icon(commands, ui, {rect.x + 8, rect.y, 20, rect.height}, id, colour);
  draw_text(commands, ui, {rect.x + 30, rect.y, rect.width - 50, rect.height}, std::move(label), colour, u"medium",
            u"center", 12);
  icon_path(commands, ui, {{-3, -1.5}, {0, 1.5}, {3, -1.5}}, colour, rect.x + rect.width - 13,
            rect.y + rect.height / 2);
}

void draw_button(Array &commands, Array &semantics, const UI &ui, std::u16string_view id, bool primary) {
  const Palette &colours = palette(ui);
  const Rect r = control_rect(ui, id);
  const bool on = enabled(ui, id);
  const bool hovered = ui.hoverId == id;
  // A press shows only while the pointer is both captured by and still over this button, so
  // dragging off it reverts to the unpressed fill.
  const bool pressed = ui.captureId == id && hovered;
  size_t fill = 8;
  // Disabled buttons use palette index 8; enabled ones use 11, 12 or 13 for primary and 8, 9 or 10
  // for secondary, for rest, hover and press.
  if (on) fill = primary ? (pressed ? 13 : hovered ? 12 : 11) : (pressed ? 10 : hovered ? 9 : 8);
  if (on && ui.focusId == id) {
    // The focus ring is appended before the button fill, 3 units larger on every side, so only its
    // rim stays visible around the button.
    draw_rect(commands, ui, {r.x - 3, r.y - 3, r.width + 6, r.height + 6}, colours[0], colours[15], 12);
  }
  draw_rect(commands, ui, r, colours[fill], Value(), 9);
  const Value &content = colours[!on ? 7 : primary ? 14 : 4];
  Value value;
  // Only the preview-rate button gives its semantic entry a value, the same label text it draws;
  // other buttons push an empty Value.
  if (id == u"preview-rate") {
    std::u16string label = rate_label(ui.previewRate);
    value = Value(label);
    draw_rate_button_content(commands, ui, r, id, std::move(label), content);
  } else if (id == u"export") {
    draw_action_icon(commands, ui, r, id, content);
  } else {
    // draw_glyph returns false for an unknown identifier; it is not checked here, so such a button
    // gets a fill and a semantic entry but no glyph.
    draw_glyph(Pen(commands, ui, content, r.x + r.width / 2, r.y + r.height / 2), ui, id);
  }
  semantics.push_back(semantic(ui, id, u"button", std::move(value), r, on));
}

void draw_header(Array &commands, Array &semantics, const UI &ui) {
  // The full-window background is appended first, so every later command comes after it in the
  // list.
  draw_rect(commands, ui, {0, 0, ui.width, ui.height}, palette(ui)[0], Value(), 0);
  draw_button(commands, semantics, ui, u"undo", false);
  draw_button(commands, semantics, ui, u"redo", false);
  draw_button(commands, semantics, ui, u"export", true);
}

void draw_rate_menu(Array &commands, Array &semantics, const UI &ui) {
  const Palette &colours = palette(ui);
  draw_rect(commands, ui, rate_menu_rect(ui), colours[1], colours[2], 9);
  // The group entry is pushed before its items, so item entries follow it in the semantics array.
  semantics.push_back(semantic(ui, u"preview-rate-menu", u"group", Value()));
  for (size_t i = 0; i < rate_ids.size(); ++i) {
    // rate_ids and preview_rates are read with the same index, so preview_rates must have at least
    // as many entries as rate_ids.
    const std::u16string_view item = rate_ids[i];
    const double rate = preview_rates[i];
    const Rect r = control_rect(ui, item);
    const bool focused = ui.focusId == item;
    // The check mark uses exact equality, so only a preview rate stored as exactly one of
    // preview_rates marks an item.
    const bool current = ui.previewRate == rate;
    if (focused || ui.hoverId == item) {
      // An item gets a highlight only when focused or hovered; the stroke appears only for focus,
      // and index 10 replaces 9 while the item holds the capture.
      draw_rect(commands, ui, r, colours[ui.captureId == item ? 10 : 9], focused ? colours[15] : Value(), 5);
    }
    if (current) {
      draw_line(commands, ui, colours[4], r.x + 8, r.y + 13, r.x + 11, r.y + 16, 1.5);
      draw_line(commands, ui, colours[4], r.x + 11, r.y + 16, r.x + 17, r.y + 9, 1.5);
    }
    draw_text(commands, ui, {r.x + 26, r.y, r.width - 32, r.height}, rate_label(rate), colours[4],
              current ? u"medium" : u"regular", u"left", 12);
    semantics.push_back(semantic(ui, item, u"button", current, r, enabled(ui, item)));
  }
}

}  // namespace qs::features::video_editor::ui
