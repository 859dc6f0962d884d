/*
 * Turns runs of formatted UTF-8 text into rows of positioned glyphs, answers caret and pointer
 * queries on them and paints them. make does the measuring and row breaking once and stores the
 * runs, the rows and the total size; the queries and paint only read these. Each glyph keeps the
 * index of its run, through which finish_row and paint find its format, so the runs must stay in
 * the order make stored them. The index queries share one running count: a row's glyphs, plus one
 * if it ends with a newline.
 */
#include "app/text/text_layout.h"

#include <algorithm>

#include "app/toolkit/draw.h"
#include "app/toolkit/theme.h"
#include "proto/text.h"

namespace tovra::app {
namespace {

// A glyph before rows exist, or a newline (newline true).
struct Item {
  LaidGlyph g;
  bool newline = false;
};

// How far an italic glyph leans: x moves by this much per unit above the
// baseline.
constexpr float kItalicShear = 0.2f;

struct Metrics {
  ImFont* font = nullptr;
  float scale = 1;
  float pixel_size = 0;
};

Metrics metrics_of(const TextFormat& f) {
  Metrics m;
  const Fonts::Pick p = fonts().pick(f.style);
  m.font = p.font;
  m.pixel_size = p.pixel_size;
  // Fonts are scaled from the size they were loaded at: 30 pixels from a font loaded at 20 gives
  // 1.5. The test keeps a missing font or a zero size from dividing.
  m.scale = p.font && p.font->FontSize > 0 ? p.pixel_size / p.font->FontSize : 1;
  return m;
}

// Measures one character with x and y left at 0: make sets x once the row is known, and finish_row
// sets y once the row's height is.
LaidGlyph measure(char32_t c, const TextFormat& f, const Metrics& m, std::size_t run) {
  LaidGlyph g{c, 0, 0, 0, 0, 0, run};
  if (f.kind != RunKind::Plain) {
    const float em = m.pixel_size;
    // At 20 pixels both emoji kinds get ascent 16 and descent 4, so a zero-width one still holds
    // the row's height open; only the blank one moves the next glyph, by 20.
    g.advance = f.kind == RunKind::EmojiBlank ? em : 0;
    g.ascent = 0.8f * em;
    g.descent = 0.2f * em;
    return g;
  }
  g.ascent = m.font ? m.font->Ascent * m.scale : m.pixel_size;
  // The toolkit's Descent is negative below the baseline; the sign is turned because LaidGlyph
  // keeps it positive.
  g.descent = m.font ? -m.font->Descent * m.scale : 0;
  // A code point past U+FFFF would lose its high bits in a 16-bit ImWchar and measure as another
  // character. paint makes the same replacement, so width and picture agree; g.ch keeps the real
  // character.
  const ImWchar w = c > 0xFFFF ? static_cast<ImWchar>(0xFFFD) : static_cast<ImWchar>(c);
  g.advance = m.font ? m.font->GetCharAdvance(w) * m.scale : 0;
  return g;
}

// Needs the glyphs' x already set, since the width is the right edge of the last one, trailing
// spaces included. push_row supplies the row's y and newline flag.
void finish_row(TextRow& row, const std::vector<TextRun>& runs, float empty_ascent, float empty_descent) {
  // Baseline glyphs share the baseline; the row is as tall as they are
  // together or as its tallest other glyph, whichever is more.
  float ascent = 0, descent = 0, tallest = 0;
  for (const LaidGlyph& g : row.glyphs) {
    if (runs[g.run].format.align == VAlign::Baseline)
      ascent = std::max(ascent, g.ascent), descent = std::max(descent, g.descent);
    else
      tallest = std::max(tallest, g.ascent + g.descent);
  }
  // A blank line has no glyphs to give it a height, so it takes the one the caller passes.
  if (row.glyphs.empty()) ascent = empty_ascent, descent = empty_descent;
  row.height = std::max(ascent + descent, tallest);
  // A second pass, because y depends on the final height. With baseline text of 16 + 4 beside a
  // 30-high glyph the row is 30 and the baseline lies at 26; a centred glyph of 8 + 2 gets y = 10
  // + 8 = 18.
  for (LaidGlyph& g : row.glyphs) {
    switch (runs[g.run].format.align) {
      case VAlign::Baseline: g.y = row.height - descent; break;
      case VAlign::Bottom: g.y = row.height - g.descent; break;
      case VAlign::Centre: g.y = (row.height - g.ascent - g.descent) / 2 + g.ascent; break;
    }
  }
  row.width = row.glyphs.empty() ? 0 : row.glyphs.back().x + row.glyphs.back().advance;
}

}  // namespace

TextLayout TextLayout::plain(std::string text, TextFormat format, float wrap_width) {
  std::vector<TextRun> runs;
  runs.push_back(TextRun{std::move(text), format});
  return make(std::move(runs), wrap_width);
}

TextLayout TextLayout::make(std::vector<TextRun> runs, float wrap_width) {
  TextLayout out;
  out.runs_ = std::move(runs);

  std::vector<Item> items;
  float last_ascent = 0, last_descent = 0;
  for (std::size_t r = 0; r < out.runs_.size(); ++r) {
    const TextRun& run = out.runs_[r];
    const Metrics m = metrics_of(run.format);
    // The space stands for the run's ascent and descent, which don't vary by character. The last
    // run's values give a layout without any characters its row height.
    const LaidGlyph probe = measure(U' ', run.format, m, r);
    last_ascent = probe.ascent, last_descent = probe.descent;
    std::size_t pos = 0;
    while (pos < run.text.size()) {
      auto cp = text::decode_utf8(run.text, pos);
      if (!cp) {
        // Steps over one undecodable byte, so malformed text can't stall the loop and shows a
        // U+FFFD instead.
        ++pos;
        cp = 0xFFFD;
      }
      Item it{measure(*cp, run.format, m, r)};
      it.newline = *cp == U'\n';
      items.push_back(it);
    }
  }

  TextRow row;
  float row_ascent = last_ascent, row_descent = last_descent;
  float y = 0;
  // Closes the current row and starts an empty one. finish_row has to come before y is advanced,
  // because it computes the height.
  auto push_row = [&](bool newline) {
    row.ends_with_newline = newline;
    finish_row(row, out.runs_, row_ascent, row_descent);
    row.y = y;
    y += row.height;
    out.rows_.push_back(std::move(row));
    row = TextRow{};
  };
  for (const Item& it : items) {
    if (it.newline) {
      // The newline's own format sizes a blank row, and also the empty row left after a final
      // newline.
      row_ascent = it.g.ascent, row_descent = it.g.descent;
      push_row(true);
      continue;
    }
    LaidGlyph g = it.g;
    const float x = row.glyphs.empty() ? 0 : row.glyphs.back().x + row.glyphs.back().advance;
    // A space never starts a new row, so spaces may hang past the width, and a glyph too wide for
    // the width stays on an otherwise empty row. With width 50 and glyphs of 10, "ab cdef" breaks
    // at e: "ab " stays, c and d move to x 0 and 10, and e follows at 20.
    if (wrap_width > 0 && !row.glyphs.empty() && g.ch != U' ' && x + g.advance > wrap_width) {
      // Break after the last space of the row; without one, before this glyph.
      std::size_t cut = row.glyphs.size();
      for (std::size_t k = row.glyphs.size(); k-- > 0;)
        if (row.glyphs[k].ch == U' ') {
          cut = k + 1;
          break;
        }
      std::vector<LaidGlyph> carried(row.glyphs.begin() + static_cast<std::ptrdiff_t>(cut), row.glyphs.end());
      row.glyphs.resize(cut);
      push_row(false);
      float cx = 0;
      for (LaidGlyph c : carried) {
        c.x = cx;
        cx += c.advance;
        row.glyphs.push_back(c);
      }
    }
    // Worked out again rather than taken from x above, since a wrap may have replaced the row.
    g.x = row.glyphs.empty() ? 0 : row.glyphs.back().x + row.glyphs.back().advance;
    row_ascent = g.ascent, row_descent = g.descent;
    row.glyphs.push_back(g);
  }
  // Runs even with nothing pending, so make yields at least one row and text ending in a newline
  // gets an empty last row for the caret.
  push_row(false);

  float width = 0;
  for (const TextRow& r : out.rows_) width = std::max(width, r.width);
  out.size_ = ImVec2(width, y);
  return out;
}

// "ab\nc" counts 4: three glyphs and the newline.
std::size_t TextLayout::char_count() const {
  std::size_t n = 0;
  for (const TextRow& r : rows_) n += r.glyphs.size() + (r.ends_with_newline ? 1 : 0);
  return n;
}

std::size_t TextLayout::newline_count() const {
  return static_cast<std::size_t>(
      std::count_if(rows_.begin(), rows_.end(), [](const TextRow& r) { return r.ends_with_newline; }));
}

ImVec2 TextLayout::position_of(std::size_t index) const {
  std::size_t at = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const TextRow& r = rows_[i];
    const std::size_t n = r.glyphs.size();
    const bool last = i + 1 == rows_.size();
    // With "ab " wrapped before "cd", index 3 is past the first row's glyphs and that row has no
    // newline, so it falls through to c at the second row's left edge.
    if (index < at + n) return ImVec2(r.x + r.glyphs[index - at].x, r.y);
    // The end of a row: the newline's place, or (wrapped) the next row's start.
    if (index == at + n && (r.ends_with_newline || last)) return ImVec2(r.x + r.width, r.y);
    at += n + (r.ends_with_newline ? 1 : 0);
  }
  if (rows_.empty()) return ImVec2(0, 0);
  const TextRow& r = rows_.back();
  return ImVec2(r.x + r.width, r.y);
}

std::size_t TextLayout::index_at(ImVec2 pos) const {
  if (rows_.empty()) return 0;
  // The last row is the default for points below the text; points above it already pass the first
  // row's test.
  std::size_t row = rows_.size() - 1;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (pos.y < rows_[i].y + rows_[i].height) {
      row = i;
      break;
    }
  std::size_t at = 0;
  for (std::size_t i = 0; i < row; ++i) at += rows_[i].glyphs.size() + (rows_[i].ends_with_newline ? 1 : 0);
  const TextRow& r = rows_[row];
  // A glyph from 10 to 20 has its middle at 15: x = 14 gives the index before it, x = 15 the one
  // after.
  for (std::size_t k = 0; k < r.glyphs.size(); ++k)
    if (r.x + r.glyphs[k].x + r.glyphs[k].advance / 2 > pos.x) return at + k;
  return at + r.glyphs.size();
}

std::optional<std::size_t> TextLayout::char_at(ImVec2 pos) const {
  std::size_t at = 0;
  for (const TextRow& r : rows_) {
    if (pos.y >= r.y && pos.y < r.y + r.height)
      for (std::size_t k = 0; k < r.glyphs.size(); ++k) {
        const float x = r.x + r.glyphs[k].x;
        // Half-open bounds give a shared edge to the right-hand glyph alone, and a zero-width
        // glyph never matches.
        if (pos.x >= x && pos.x < x + r.glyphs[k].advance) return at + k;
      }
    at += r.glyphs.size() + (r.ends_with_newline ? 1 : 0);
  }
  return std::nullopt;
}

std::vector<GlyphRect> TextLayout::glyph_rects() const {
  std::vector<GlyphRect> out;
  for (const TextRow& r : rows_)
    for (const LaidGlyph& g : r.glyphs)
      out.push_back({ImVec2(r.x + g.x, r.y + g.y - g.ascent), ImVec2(r.x + g.x + g.advance, r.y + g.y + g.descent)});
  return out;
}

// Backgrounds get a pass of their own, because each reaches a point beyond its glyphs and would
// otherwise cover neighbours already drawn. A run wrapped over two rows is painted as two
// stretches.
void TextLayout::paint(ImDrawList* list, ImVec2 origin) const {
  const float point = fonts().scale();
  // One stretch of glyphs from the same run in a row: [k, end).
  auto for_each_stretch = [&](auto&& fn) {
    for (const TextRow& r : rows_) {
      std::size_t k = 0;
      while (k < r.glyphs.size()) {
        std::size_t end = k;
        while (end < r.glyphs.size() && r.glyphs[end].run == r.glyphs[k].run) ++end;
        fn(r, k, end);
        k = end;
      }
    }
  };
  // The stretch's glyph box on screen.
  auto box = [&](const TextRow& r, std::size_t k, std::size_t end) {
    float top = 1e30f, bottom = -1e30f;
    for (std::size_t i = k; i < end; ++i)
      top = std::min(top, r.glyphs[i].y - r.glyphs[i].ascent), bottom = std::max(bottom, r.glyphs[i].y + r.glyphs[i].descent);
    const LaidGlyph &a = r.glyphs[k], &b = r.glyphs[end - 1];
    return GlyphRect{ImVec2(origin.x + r.x + a.x, origin.y + r.y + top),
                     ImVec2(origin.x + r.x + b.x + b.advance, origin.y + r.y + bottom)};
  };
  for_each_stretch([&](const TextRow& r, std::size_t k, std::size_t end) {
    const TextFormat& f = runs_[r.glyphs[k].run].format;
    if (f.kind != RunKind::Plain || !f.background) return;
    const GlyphRect b = box(r, k, end);
    fill_rect(list, ImVec2(b.min.x - point, b.min.y - point), ImVec2(b.max.x + point, b.max.y + point), *f.background,
              0, "text:background");
  });
  for_each_stretch([&](const TextRow& r, std::size_t k, std::size_t end) {
    const TextFormat& f = runs_[r.glyphs[k].run].format;
    if (f.kind != RunKind::Plain) return;
    std::string stretch;
    for (std::size_t i = k; i < end; ++i) text::append_utf8(stretch, r.glyphs[i].ch);
    fonts().note_text(stretch);
    const Metrics m = metrics_of(f);
    for (std::size_t i = k; i < end; ++i) {
      const LaidGlyph& g = r.glyphs[i];
      // Blanks need no quad; their advance is already in the later glyphs' x, and underlines still
      // span them.
      if (g.ch == U' ' || g.ch == U'\t') continue;
      const ImWchar w = g.ch > 0xFFFF ? static_cast<ImWchar>(0xFFFD) : static_cast<ImWchar>(g.ch);
      const ImVec2 at(origin.x + r.x + g.x, origin.y + r.y + g.y - g.ascent);
      // Vertices from here on belong to this glyph alone, so the lean leaves earlier drawing
      // untouched.
      const int first = list->VtxBuffer.Size;
      m.font->RenderChar(list, m.pixel_size, at, rgb(f.colour), w);
      if (f.italics) {
        // Lean the glyph right about its baseline.
        const float baseline = origin.y + r.y + g.y;
        // Screen y grows downwards: a vertex 10 above the baseline moves 2 right, one 5 below it
        // moves 1 left. Advances stay as laid out.
        for (int v = first; v < list->VtxBuffer.Size; ++v)
          list->VtxBuffer[v].pos.x += kItalicShear * (baseline - list->VtxBuffer[v].pos.y);
      }
    }
    const GlyphRect b = box(r, k, end);
    auto line = [&](float y, std::uint32_t colour, std::string_view role) {
      fill_rect(list, ImVec2(b.min.x, y - point / 2), ImVec2(b.max.x, y + point / 2), colour, 0, role);
    };
    // Centred half a point above the box's bottom, so the line fills the box's last point.
    if (f.underline) line(b.max.y - point / 2, *f.underline, "text:underline");
    if (f.strikethrough) line((b.min.y + b.max.y) / 2, *f.strikethrough, "text:strikethrough");
    if (DrawRecord::enabled()) {
      std::string font(family_name(f.style.family));
      if (f.italics) font += ":italic";
      // Records the row's full height, not the stretch's own box.
      DrawRecord::note({DrawnItem::Kind::Text, stretch, ImVec2(b.min.x, origin.y + r.y), ImVec2(b.max.x, origin.y + r.y + r.height),
                        f.style.size, f.colour, std::move(font)});
    }
  });
}

}  // namespace tovra::app
