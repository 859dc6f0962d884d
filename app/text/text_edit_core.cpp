/*
 * Binds a single-header text state machine to a UTF-32 string and adds whole-emoji steps, row-wise
 * caret moves and one-record replacement on top. The machine reaches the text through macros that
 * call the small functions in the stb namespace, and an edit made there drops the cached UTF-8 and
 * layout, which are rebuilt when next asked for. EditCore hands most keys to the machine and then
 * corrects the caret with snap, while vertical moves bypass the machine and hit-test the layout.
 * Caret and selection live in the machine's state and index the current text, so replacing the
 * text has to bring them back into range.
 */
#include "app/text/text_edit_core.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "proto/text.h"

namespace tovra::app {
namespace stb {

// What the state machine edits: the text and its lazily made layout.
struct Doc {
  // Whoever alters this must call changed() afterwards, or the layout and the per-character tables
  // go on describing the old string.
  std::u32string text;
  EditLayoutFn make;
  std::uint64_t version = 0;
  // Cached for the current version.
  std::optional<TextLayout> layout;
  std::string utf8;
  // Separate from the layout's own validity: a new layout function drops the layout alone, and the
  // UTF-8 can be reused.
  bool utf8_ok = false;
  std::vector<float> advance;      // per character; -1 for a newline
  std::vector<bool> tail;          // per character: zero-width emoji tail
  // For "ab\ncd" laid out as two rows, row_start is {0, 3} and row_len is {3, 2}: start plus
  // length is where the next row begins.
  std::vector<std::size_t> row_start, row_len;  // row_len counts the newline
  std::vector<float> row_width, row_height;

  void changed() {
    ++version;
    layout.reset();
    utf8_ok = false;
  }
  const std::string& as_utf8() {
    if (!utf8_ok) {
      utf8.clear();
      for (char32_t c : text) text::append_utf8(utf8, c);
      utf8_ok = true;
    }
    return utf8;
  }
  // Walks the rows with one running index, so the nth glyph or newline of the layout must stand
  // for the nth character of the text. Readers of the tables call this first. A rebuild after a
  // change replaces the layout, so references into the old one must not be kept across an edit.
  void ensure() {
    if (layout) return;
    const std::string& u = as_utf8();
    TextLayout l = make ? make(u) : TextLayout::plain(u, TextFormat{});
    // The layout must count the same characters; a caller's run splitter
    // that lost some falls back to plain text.
    if (l.char_count() != text.size()) l = TextLayout::plain(u, TextFormat{});
    layout = std::move(l);
    advance.assign(text.size(), 0);
    tail.assign(text.size(), false);
    row_start.clear(), row_len.clear(), row_width.clear(), row_height.clear();
    std::size_t at = 0;
    for (const TextRow& r : layout->rows()) {
      row_start.push_back(at);
      for (const LaidGlyph& g : r.glyphs) {
        if (at < text.size()) {
          advance[at] = g.advance;
          tail[at] = layout->runs()[g.run].format.kind == RunKind::EmojiZero;
        }
        ++at;
      }
      if (r.ends_with_newline) {
        // The same -1 as STB_TEXTEDIT_GETWIDTH_NEWLINE, by which the machine tells a newline from
        // a character with a width.
        if (at < text.size()) advance[at] = -1;
        ++at;
      }
      row_len.push_back(at - row_start.back());
      row_width.push_back(r.width);
      row_height.push_back(r.height);
    }
  }
  // Finds the last row starting at or before n. With row starts {0, 3}, index 2 gives row 0 and
  // index 3 gives row 1; an index past the end gives the last row.
  std::size_t row_of(std::size_t n) {
    ensure();
    auto it = std::upper_bound(row_start.begin(), row_start.end(), n);
    return it == row_start.begin() ? 0 : static_cast<std::size_t>(it - row_start.begin()) - 1;
  }
};

bool is_space(char32_t c) { return text::is_white_space(c); }

int stringlen(Doc* d) { return static_cast<int>(d->text.size()); }
// Out-of-range indices, negative ones included, read as 0 instead of touching the string.
char32_t getchar(Doc* d, int i) { return i >= 0 && static_cast<std::size_t>(i) < d->text.size() ? d->text[static_cast<std::size_t>(i)] : 0; }
float getwidth(Doc* d, int n, int i) {
  d->ensure();
  const std::size_t k = static_cast<std::size_t>(n + i);
  return k < d->advance.size() ? d->advance[k] : 0;
}
// The result tells the machine whether to move its caret past the new characters; the string grows
// as needed, so no insertion is refused.
bool insertchars(Doc* d, int pos, const char32_t* s, int n) {
  d->text.insert(static_cast<std::size_t>(pos), s, static_cast<std::size_t>(n));
  d->changed();
  return true;
}
void deletechars(Doc* d, int pos, int n) {
  d->text.erase(static_cast<std::size_t>(pos), static_cast<std::size_t>(n));
  d->changed();
}

}  // namespace stb
}  // namespace tovra::app

// The state machine's configuration. Keys carry a bit above every code point.
#define STB_TEXTEDIT_CHARTYPE char32_t
// The machine counts in int while EditCore's interface uses size_t, hence the casts wherever the
// two meet.
#define STB_TEXTEDIT_POSITIONTYPE int
// Bounds of the undo buffer: the number of records, then the number of characters they may hold
// together. Old records are discarded to make room for new ones.
#define STB_TEXTEDIT_UNDOSTATECOUNT 99
#define STB_TEXTEDIT_UNDOCHARCOUNT 999
#define STB_TEXTEDIT_STRING tovra::app::stb::Doc
#define STB_TEXTEDIT_STRINGLEN(d) tovra::app::stb::stringlen(d)
#define STB_TEXTEDIT_GETCHAR(d, i) tovra::app::stb::getchar(d, i)
#define STB_TEXTEDIT_GETWIDTH(d, n, i) tovra::app::stb::getwidth(d, n, i)
#define STB_TEXTEDIT_GETWIDTH_NEWLINE (-1.0f)
#define STB_TEXTEDIT_NEWLINE U'\n'
#define STB_TEXTEDIT_IS_SPACE(c) tovra::app::stb::is_space(c)
#define STB_TEXTEDIT_INSERTCHARS(d, i, s, n) tovra::app::stb::insertchars(d, i, s, n)
#define STB_TEXTEDIT_DELETECHARS(d, i, n) tovra::app::stb::deletechars(d, i, n)
#define STB_TEXTEDIT_LAYOUTROW(r, d, n) tovra::app::stb::layout_row(r, d, n)
// Separates commands from text: the highest code point, 0x10FFFF, lies below 0x200000, so it
// passes through, while a command becomes -1 and is not inserted. The shift bit is distinct from
// the command bits, so shift with Right is 0x600001.
#define STB_TEXTEDIT_KEYTOTEXT(k) ((k) >= 0x200000 ? -1 : (k))
#define STB_TEXTEDIT_K_LEFT 0x200000
#define STB_TEXTEDIT_K_RIGHT 0x200001
#define STB_TEXTEDIT_K_UP 0x200002
#define STB_TEXTEDIT_K_DOWN 0x200003
#define STB_TEXTEDIT_K_LINESTART 0x200004
#define STB_TEXTEDIT_K_LINEEND 0x200005
#define STB_TEXTEDIT_K_TEXTSTART 0x200006
#define STB_TEXTEDIT_K_TEXTEND 0x200007
#define STB_TEXTEDIT_K_DELETE 0x200008
#define STB_TEXTEDIT_K_BACKSPACE 0x200009
#define STB_TEXTEDIT_K_UNDO 0x20000A
#define STB_TEXTEDIT_K_REDO 0x20000B
#define STB_TEXTEDIT_K_WORDLEFT 0x20000C
#define STB_TEXTEDIT_K_WORDRIGHT 0x20000D
#define STB_TEXTEDIT_K_PGUP 0x20000E
#define STB_TEXTEDIT_K_PGDOWN 0x20000F
#define STB_TEXTEDIT_K_SHIFT 0x400000
#define STB_TEXTEDIT_memmove std::memmove

namespace tovra::app::stb {
#include <imstb_textedit.h>  // the types
// Declared between the two inclusions because it needs the row type from the first and is called
// by the functions in the second.
void layout_row(StbTexteditRow* r, Doc* d, int n);
#define STB_TEXTEDIT_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <imstb_textedit.h>  // the functions
#pragma GCC diagnostic pop

// Describes the row holding n from n onwards. The layout must have at least one row, since the row
// tables are indexed without a check.
void layout_row(StbTexteditRow* r, Doc* d, int n) {
  d->ensure();
  const std::size_t row = d->row_of(static_cast<std::size_t>(n));
  const std::size_t end = d->row_start[row] + d->row_len[row];
  r->x0 = 0;
  r->x1 = d->row_width[row];
  r->baseline_y_delta = d->row_height[row];
  r->ymin = 0;
  r->ymax = d->row_height[row];
  // Counts up to the row's end, newline included: for a row starting at 3 with length 2, n = 4
  // gives 1.
  r->num_chars = static_cast<int>(end - static_cast<std::size_t>(n));
}
}  // namespace tovra::app::stb

namespace tovra::app {

struct EditCore::Impl {
  stb::Doc doc;
  stb::STB_TexteditState state{};
};

namespace {
int key_code(EditKey k) {
  switch (k) {
    case EditKey::Left: return STB_TEXTEDIT_K_LEFT;
    case EditKey::Right: return STB_TEXTEDIT_K_RIGHT;
    case EditKey::Up: return STB_TEXTEDIT_K_UP;
    case EditKey::Down: return STB_TEXTEDIT_K_DOWN;
    case EditKey::PageUp: return STB_TEXTEDIT_K_PGUP;
    case EditKey::PageDown: return STB_TEXTEDIT_K_PGDOWN;
    case EditKey::LineStart: return STB_TEXTEDIT_K_LINESTART;
    case EditKey::LineEnd: return STB_TEXTEDIT_K_LINEEND;
    case EditKey::TextStart: return STB_TEXTEDIT_K_TEXTSTART;
    case EditKey::TextEnd: return STB_TEXTEDIT_K_TEXTEND;
    case EditKey::WordLeft: return STB_TEXTEDIT_K_WORDLEFT;
    case EditKey::WordRight: return STB_TEXTEDIT_K_WORDRIGHT;
    case EditKey::Delete: return STB_TEXTEDIT_K_DELETE;
    case EditKey::Backspace: return STB_TEXTEDIT_K_BACKSPACE;
    case EditKey::Undo: return STB_TEXTEDIT_K_UNDO;
    case EditKey::Redo: return STB_TEXTEDIT_K_REDO;
  }
  return 0;
}
}  // namespace

EditCore::EditCore(bool single_line, EditLayoutFn layout) : impl_(std::make_unique<Impl>()) {
  impl_->doc.make = std::move(layout);
  stb::stb_textedit_initialize_state(&impl_->state, single_line ? 1 : 0);
}

// Defined here, where Impl is complete, because the unique_ptr must be able to destroy it.
EditCore::~EditCore() = default;

const std::u32string& EditCore::text() const { return impl_->doc.text; }
const std::string& EditCore::utf8() const { return impl_->doc.as_utf8(); }
std::uint64_t EditCore::version() const { return impl_->doc.version; }

const TextLayout& EditCore::layout() {
  impl_->doc.ensure();
  return *impl_->doc.layout;
}

void EditCore::set_layout(EditLayoutFn layout) {
  impl_->doc.make = std::move(layout);
  // The version stays as it is, since the text has not changed; only the geometry is stale.
  impl_->doc.layout.reset();
}

void EditCore::set_text(std::u32string text) {
  auto& s = impl_->state;
  // Saved first because initialising the state below zeroes them along with the undo history.
  const int cursor = s.cursor, a = s.select_start, b = s.select_end;
  impl_->doc.text = std::move(text);
  impl_->doc.changed();
  stb::stb_textedit_initialize_state(&s, s.single_line);
  const int n = static_cast<int>(impl_->doc.text.size());
  // Snapping needs the emoji tails of the new text, so it comes after the assignment and
  // changed(). A caret at 7 in a text now 4 long ends at 4.
  s.cursor = static_cast<int>(snap(static_cast<std::size_t>(std::min(cursor, n)), true));
  s.select_start = static_cast<int>(snap(static_cast<std::size_t>(std::min(a, n)), true));
  s.select_end = static_cast<int>(snap(static_cast<std::size_t>(std::min(b, n)), true));
  column_.reset();
}

// Moves a position off an emoji's tail, to the character after it or back to its head. With a head
// at 2 and tails at 3 and 4, snapping 3 forward gives 5 and backward gives 2. The end of the text
// is a valid position and is returned unchanged.
std::size_t EditCore::snap(std::size_t pos, bool forward) {
  stb::Doc& d = impl_->doc;
  const std::size_t n = d.text.size();
  if (pos >= n) return n;
  d.ensure();
  if (forward) {
    while (pos < n && d.tail[pos]) ++pos;
  } else {
    while (pos > 0 && d.tail[pos]) --pos;
  }
  return pos;
}

// Moves by laid-out rows, so wrapped rows count as well as those ended by a newline. Moving above
// the first row goes to the start of the text, and below the last row to its end.
void EditCore::vertical(int rows, bool shift) {
  auto& s = impl_->state;
  const TextLayout& l = layout();
  const std::size_t n = impl_->doc.text.size();
  if (!shift && s.select_start != s.select_end) {
    // A plain move starts from the selection's end in its direction.
    const auto [lo, hi] = selection();
    s.cursor = static_cast<int>(rows < 0 ? lo : hi);
  }
  // With equal ends there is no selection and their value may lag behind the cursor, so the anchor
  // is planted at the cursor before extending.
  if (shift && s.select_start == s.select_end) s.select_start = s.select_end = s.cursor;
  const ImVec2 at = l.position_of(static_cast<std::size_t>(s.cursor));
  // The remembered x outlives short rows: from x = 80 through a row 30 wide, the next long row is
  // entered at 80 again.
  const float x = column_ ? *column_ : at.x;
  const std::size_t row = impl_->doc.row_of(static_cast<std::size_t>(s.cursor));
  const long target = static_cast<long>(row) + rows;
  std::size_t pos;
  if (target < 0) {
    pos = 0;
  } else if (target >= static_cast<long>(l.rows().size())) {
    pos = n;
  } else {
    const TextRow& r = l.rows()[static_cast<std::size_t>(target)];
    // Half the row's height keeps the probe inside the target row, clear of its borders.
    pos = l.index_at(ImVec2(x, r.y + r.height / 2));
  }
  pos = snap(pos, rows > 0);
  s.cursor = static_cast<int>(pos);
  if (shift) s.select_end = s.cursor;
  else s.select_start = s.select_end = s.cursor;
  column_ = x;
  s.has_preferred_x = 0;
}

void EditCore::key(EditKey k, bool shift) {
  auto& s = impl_->state;
  stb::Doc& d = impl_->doc;
  switch (k) {
    case EditKey::Up:
    case EditKey::Down:
    case EditKey::PageUp:
    case EditKey::PageDown: {
      const int step = (k == EditKey::PageUp || k == EditKey::PageDown) ? 10 : 1;
      vertical((k == EditKey::Up || k == EditKey::PageUp) ? -step : step, shift);
      return;
    }
    case EditKey::Backspace:
    case EditKey::Delete:
      // With a selection present the machine deletes just that, so widening applies to a bare
      // caret. For an emoji at 2 to 4, Backspace at 5 selects [2, 5) and Delete at 2 selects the
      // same range.
      if (s.select_start == s.select_end) {
        // A whole emoji goes at once: widen to its tail (or its head).
        const std::size_t c = static_cast<std::size_t>(s.cursor);
        std::size_t lo = c, hi = c;
        if (k == EditKey::Backspace && c > 0) {
          lo = snap(c - 1, false);
        } else if (k == EditKey::Delete && c < d.text.size()) {
          hi = snap(c + 1, true);
        }
        // A single character is left to the machine's own delete.
        if (hi - lo > 1) {
          s.select_start = static_cast<int>(lo);
          s.select_end = static_cast<int>(hi);
        }
      }
      break;
    default:
      break;
  }
  column_.reset();
  stb::stb_textedit_key(&d, &s, key_code(k) | (shift ? STB_TEXTEDIT_K_SHIFT : 0));
  const bool forward = k == EditKey::Right || k == EditKey::WordRight || k == EditKey::LineEnd ||
                       k == EditKey::TextEnd;
  // The machine steps by code points and can stop in an emoji's tail; the direction of travel
  // decides the side. Right from a head at 2 reaches 3 and is carried on to 5, while Left from 5
  // reaches 4 and falls back to 2.
  s.cursor = static_cast<int>(snap(static_cast<std::size_t>(std::clamp(s.cursor, 0, static_cast<int>(d.text.size()))), forward));
  if (s.select_start != s.select_end) {
    s.select_start = static_cast<int>(snap(static_cast<std::size_t>(s.select_start), forward));
    s.select_end = static_cast<int>(snap(static_cast<std::size_t>(s.select_end), forward));
  }
}

// The character must be below 0x200000, or the machine would read it as a command.
void EditCore::type(char32_t c) {
  if (c == U'\n' && impl_->state.single_line) return;
  column_.reset();
  stb::stb_textedit_key(&impl_->doc, &impl_->state, static_cast<int>(c));
}

void EditCore::paste(std::u32string_view text) {
  column_.reset();
  auto& s = impl_->state;
  if (text.empty()) {
    stb::stb_textedit_cut(&impl_->doc, &s);
    return;
  }
  // One undo record for the whole replacement (the machine's own paste
  // makes two when a selection goes).
  stb::stb_textedit_clamp(&impl_->doc, &s);
  const int lo = std::min(s.select_start, s.select_end), hi = std::max(s.select_start, s.select_end);
  // The cursor is the insertion point only without a selection, because the cursor may sit at
  // either end of one.
  const int where = s.select_start != s.select_end ? lo : s.cursor;
  const int old_len = s.select_start != s.select_end ? hi - lo : 0;
  const int len = static_cast<int>(text.size());
  // Recorded before the text changes, since the record copies the characters about to go.
  // Replacing [1, 3) of "hello" with "XYZ" records place 1, old length 2 and new length 3, giving
  // "hXYZlo" with the caret at 4.
  stb::stb_text_makeundo_replace(&impl_->doc, &s, where, old_len, len);
  if (old_len > 0) stb::deletechars(&impl_->doc, where, old_len);
  stb::insertchars(&impl_->doc, where, text.data(), len);
  s.cursor = s.select_start = s.select_end = where + len;
  s.has_preferred_x = 0;
}

// Clamping start first and then end to [start, n] turns a reversed range into an insertion at
// start. The range is passed to paste as the selection.
void EditCore::replace(std::size_t start, std::size_t end, std::u32string_view text) {
  const std::size_t n = impl_->doc.text.size();
  start = std::min(start, n);
  end = std::clamp(end, start, n);
  auto& s = impl_->state;
  s.select_start = static_cast<int>(start);
  s.select_end = static_cast<int>(end);
  s.cursor = static_cast<int>(end);
  if (start == end && text.empty()) return;
  paste(text);
}

bool EditCore::cut() {
  column_.reset();
  return stb::stb_textedit_cut(&impl_->doc, &impl_->state) != 0;
}

std::size_t EditCore::caret() const { return static_cast<std::size_t>(impl_->state.cursor); }
std::size_t EditCore::select_start() const { return static_cast<std::size_t>(impl_->state.select_start); }
std::size_t EditCore::select_end() const { return static_cast<std::size_t>(impl_->state.select_end); }

std::pair<std::size_t, std::size_t> EditCore::selection() const {
  const std::size_t a = select_start(), b = select_end();
  return {std::min(a, b), std::max(a, b)};
}

void EditCore::set_caret(std::size_t pos) {
  pos = snap(std::min(pos, impl_->doc.text.size()), true);
  auto& s = impl_->state;
  s.cursor = s.select_start = s.select_end = static_cast<int>(pos);
  column_.reset();
  s.has_preferred_x = 0;
}

// Both ends are snapped outward, whichever is the anchor, so an emoji partly covered is taken
// whole. An anchor at 3 and a caret at 8 with tails at 3 and 4 and the head at 2 select [2, 8).
void EditCore::set_selection(std::size_t anchor, std::size_t caret) {
  const std::size_t n = impl_->doc.text.size();
  anchor = snap(std::min(anchor, n), anchor <= caret ? false : true);
  caret = snap(std::min(caret, n), anchor <= caret);
  auto& s = impl_->state;
  s.select_start = static_cast<int>(anchor);
  s.select_end = s.cursor = static_cast<int>(caret);
  column_.reset();
}

void EditCore::select_all() { set_selection(0, impl_->doc.text.size()); }

// In "ab cd", position 1 gives {0, 2}, the space at 2 gives {2, 3}, and the end at 5 gives {3, 5}.
// The result is empty when the text is empty or the position is the end right after a space.
std::pair<std::size_t, std::size_t> EditCore::word_at(std::size_t pos) {
  const std::u32string& t = impl_->doc.text;
  pos = std::min(pos, t.size());
  auto space = [&](std::size_t i) { return text::is_white_space(t[i]); };
  std::size_t lo = pos, hi = pos;
  if (pos < t.size() && space(pos)) return {pos, pos + 1};
  while (lo > 0 && !space(lo - 1)) --lo;
  while (hi < t.size() && !space(hi)) ++hi;
  return {lo, hi};
}

}  // namespace tovra::app
