/*
 * Places one tile's pieces greedily and falls back in stages. A Placer fills the bottom row first,
 * then the top row around it, then fits a card or an avatar into the band left between them. When
 * the middle fails, the top row is emptied and the middle tried again, then the bottom row, and at
 * last an avatar may take the tile alone. The order matters, because later steps read the slots in
 * out_ that earlier ones filled.
 */
#include "app/toolkit/tile_pieces.h"

#include <algorithm>
#include <vector>

namespace tovra::stage {
namespace {

TileRect rect(float x0, float y0, float x1, float y1) { return {ImVec2(x0, y0), ImVec2(x1, y1)}; }

// Strict comparisons: boxes that only share an edge do not overlap, so a badge exactly gap_ away
// from a grown piece still fits.
bool overlaps(const TileRect& a, const TileRect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

TileRect grown(const TileRect& r, float by) {
  return rect(r.min.x - by, r.min.y - by, r.max.x + by, r.max.y + by);
}

class Placer {
 public:
  Placer(const TileRect& t, const TilePieceSizes& in) : t_(t), in_(in), k_(in.k), m_(10 * in.k), gap_(6 * in.k) {}

  TilePieces place() {
    bottom_row();
    top_row();
    if (middle()) return out_;
    // The middle first: the top row gives way, then the bottom one.
    clear_middle();
    out_.live = out_.viewers = out_.resolution = std::nullopt;
    if (middle()) return out_;
    clear_middle();
    out_.plate = out_.sound = out_.full = std::nullopt;
    if (!middle()) last_resort();
    return out_;
  }

 private:
  float left() const { return t_.min.x + m_; }
  float right() const { return t_.max.x - m_; }

  std::vector<TileRect> bottom_pieces() const {
    std::vector<TileRect> v;
    for (const auto& r : {out_.plate, out_.sound, out_.full})
      if (r) v.push_back(*r);
    return v;
  }
  std::vector<TileRect> top_pieces() const {
    std::vector<TileRect> v;
    for (const auto& r : {out_.live, out_.viewers, out_.resolution})
      if (r) v.push_back(*r);
    return v;
  }

  // The button is placed first because the plate ends where it begins. With k = 1, a tile 200
  // wide, an icon and a name of 100: the button starts at 156, the plate may end at 150, the sound
  // badge takes 30 of that, and the plate gets 110 of the 134 it wants, leaving 76 for the name.
  void bottom_row() {
    const float k = k_;
    if (in_.full_button && t_.width() >= 34 * k + 2 * m_ && t_.height() >= 34 * k + 2 * m_)
      out_.full = rect(right() - 34 * k, t_.max.y - m_ - 34 * k, right(), t_.max.y - m_);
    if (!in_.plate_text || t_.height() < 24 * k + 2 * m_) return;
    const float fixed = 16 * k + (in_.plate_icon ? 18 * k : 0);
    const float want = fixed + *in_.plate_text;
    const float least = std::min(want, fixed + 24 * k);  // a letter and "…"
    const float end = out_.full ? out_.full->min.x - gap_ : right();
    bool sound = in_.sound_badge;
    float room = end - left() - (sound ? 24 * k + gap_ : 0);
    // The sound badge gives way before the name does. It is only ever placed beside a plate, so a
    // tile without a plate has none.
    if (sound && room < least) {
      sound = false;
      room = end - left();
    }
    if (room < least) return;
    const float w = std::min(want, room);
    out_.plate = rect(left(), t_.max.y - m_ - 24 * k, left() + w, t_.max.y - m_);
    out_.plate_text_room = w - fixed;
    if (sound) out_.sound = rect(out_.plate->max.x + gap_, out_.plate->min.y, out_.plate->max.x + gap_ + 24 * k, out_.plate->max.y);
  }

  // From the top-right corner leftwards; a badge without room ends the row.
  void top_row() {
    const float k = k_;
    const float top = t_.min.y + m_, bottom = top + 22 * k;
    float end = right();
    const std::vector<TileRect> below = bottom_pieces();
    auto fits = [&](const TileRect& r) {
      if (r.min.x < left() || r.max.y > t_.max.y - m_) return false;
      return std::none_of(below.begin(), below.end(), [&](const TileRect& b) { return overlaps(r, grown(b, gap_)); });
    };
    // Returns true for an unwanted badge, so the row goes on, and false for one that does not fit.
    // Only a placed badge moves `end`, and at_most can hold a badge further left than the row
    // requires.
    auto next = [&](bool wanted, float w, float at_most, std::optional<TileRect>& slot) {
      if (!wanted) return true;
      const float r = std::min(end, at_most);
      const TileRect box = rect(r - w, top, r, bottom);
      if (!fits(box)) return false;
      slot = box;
      end = box.min.x - gap_;
      return true;
    };
    if (!next(in_.live, 48 * k, end, out_.live)) return;
    if (!next(in_.viewers.has_value(), in_.viewers.value_or(0) + 30 * k, end, out_.viewers)) return;
    // The resolution keeps clear of where "LIVE" sits in a wide tile.
    next(in_.resolution.has_value(), in_.resolution.value_or(ImVec2()).x + 12 * k, t_.max.x - 70 * k, out_.resolution);
  }

  // The free band between the two rows.
  std::pair<float, float> band() const {
    // The rows may sit side by side at overlapping heights in a low tile, so top can come out
    // below bottom. Callers must take that as no room.
    float top = t_.min.y + m_, bottom = t_.max.y - m_;
    for (const auto& r : top_pieces()) top = std::max(top, r.max.y + gap_);
    for (const auto& r : bottom_pieces()) bottom = std::min(bottom, r.min.y - gap_);
    return {top, bottom};
  }

  void clear_middle() {
    out_.card_live = out_.card_text = out_.watch = std::nullopt;
    out_.avatar_centre = std::nullopt;
    out_.avatar_radius = 0;
    out_.starting_video = std::nullopt;
  }

  bool middle() {
    if (in_.card) return card();
    if (in_.avatar) return avatar();
    return true;
  }

  bool card() {
    const float k = k_;
    const auto [top, bottom] = band();
    const ImVec2 c((t_.min.x + t_.max.x) / 2, (t_.min.y + t_.max.y) / 2);
    const float text_w = std::min(in_.card_text.x, right() - left());
    const bool text = text_w >= 40 * k;
    const ImVec2 button = in_.watch_button.value_or(ImVec2());
    // False both for no button and for one that is too wide, which is why the tests below also
    // look at in_.watch_button.
    const bool watch = in_.watch_button && button.x <= right() - left();
    auto inside = [&](const TileRect& r) {
      return r.min.x >= left() && r.max.x <= right() && r.min.y >= top && r.max.y <= bottom;
    };
    // The stage's own places, around the centre, when they have room.
    {
      const TileRect l = rect(c.x - 24 * k, c.y - 45 * k, c.x + 24 * k, c.y - 23 * k);
      const TileRect x = rect(c.x - text_w / 2, c.y - 4 * k - in_.card_text.y, c.x + text_w / 2, c.y - 4 * k);
      const TileRect w = rect(c.x - button.x / 2, c.y + 32 * k - button.y / 2, c.x + button.x / 2, c.y + 32 * k + button.y / 2);
      // All or nothing: if one wanted piece misses the band, none keeps its usual place and the
      // stack below is tried. A text with under 40 points of room counts as not wanted.
      if (inside(l) && (!text || inside(x)) && (!in_.watch_button || (watch && inside(w)))) {
        out_.card_live = l;
        if (text) {
          out_.card_text = x;
          out_.card_text_room = text_w;
        }
        if (in_.watch_button) out_.watch = w;
        return true;
      }
    }
    // Else a stack centred in the band, the text going first, then "LIVE".
    struct Piece {
      ImVec2 size;
      // Points into out_, so it identifies the piece for drop() and is also where the final
      // position is written.
      std::optional<TileRect>* slot;
    };
    std::vector<Piece> stack;
    if (48 * k <= right() - left()) stack.push_back({ImVec2(48 * k, 22 * k), &out_.card_live});
    if (text) stack.push_back({ImVec2(text_w, in_.card_text.y), &out_.card_text});
    if (watch) stack.push_back({button, &out_.watch});
    auto height = [&] {
      float h = 0;
      for (const auto& p : stack) h += p.size.y;
      return h + gap_ * float(stack.size() > 0 ? stack.size() - 1 : 0);
    };
    auto drop = [&](std::optional<TileRect>* slot) {
      std::erase_if(stack, [&](const Piece& p) { return p.slot == slot; });
    };
    // Height is measured again after each drop. With k = 1 and heights 22, 16 and 32, the stack
    // needs 82 with its two gaps; in a band of 60 the text goes, the rest needs exactly 60, and
    // "LIVE" stays. The button is never dropped: if it is still too tall, the card fails and
    // place() frees a row.
    if (height() > bottom - top) drop(&out_.card_text);
    if (height() > bottom - top) drop(&out_.card_live);
    if (height() > bottom - top) return false;
    if (in_.watch_button && !watch) return false;  // its button wants the whole width
    float y = (top + bottom) / 2 - height() / 2;
    for (const auto& p : stack) {
      *p.slot = rect(c.x - p.size.x / 2, y, c.x + p.size.x / 2, y + p.size.y);
      y += p.size.y + gap_;
    }
    if (out_.card_text) out_.card_text_room = text_w;
    return true;
  }

  bool avatar() {
    const float k = k_;
    const auto [top, bottom] = band();
    const ImVec2 c((t_.min.x + t_.max.x) / 2, (t_.min.y + t_.max.y) / 2);
    const float r = std::clamp(0.2f * std::min(t_.width(), t_.height()), 18 * k, 64 * k);
    const float side = t_.width() / 2 - 2 * k;
    // Centres the text 16 design points below the circle. Without room it is left out, and the
    // avatar still counts as placed.
    auto text_under = [&](ImVec2 centre, float radius) {
      if (!in_.starting_video) return;
      const ImVec2 s = *in_.starting_video;
      const float y = centre.y + radius + 16 * k;
      const TileRect box = rect(centre.x - s.x / 2, y - s.y / 2, centre.x + s.x / 2, y + s.y / 2);
      if (box.min.x >= left() && box.max.x <= right() && box.max.y <= bottom) out_.starting_video = box;
    };
    if (c.y - r >= top && c.y + r <= bottom && r <= side) {
      out_.avatar_centre = c;
      out_.avatar_radius = r;
      text_under(c, r);
      return true;
    }
    // Off-centre fallback: the circle moves to the band's middle and shrinks if it must. A 160×90
    // tile with a plate and k = 1 has a band from 10 to 50, so the radius stays 18 and the centre
    // moves up from 45 to 30. Below 12 design points it fails, so that a row is given up first.
    const float fit = std::min({r, (bottom - top) / 2, side});
    if (fit < 12 * k) return false;
    out_.avatar_centre = ImVec2(c.x, (top + bottom) / 2);
    out_.avatar_radius = fit;
    text_under(*out_.avatar_centre, fit);
    return true;
  }

  // A tile too small for any row: the avatar alone, as large as it goes.
  void last_resort() {
    clear_middle();
    if (!in_.avatar) return;
    const float r = std::min(t_.width(), t_.height()) / 2 - 2 * k_;
    if (r <= 0) return;
    out_.avatar_centre = ImVec2((t_.min.x + t_.max.x) / 2, (t_.min.y + t_.max.y) / 2);
    out_.avatar_radius = r;
  }

  // References to the caller's arguments, so a Placer must not outlive the call that made it.
  const TileRect& t_;
  const TilePieceSizes& in_;
  const float k_, m_, gap_;
  TilePieces out_;
};

}  // namespace

// One Placer per tile: place() does not empty the row slots when it starts, so it relies on a
// fresh out_.
TilePieces tile_pieces(const TileRect& tile, const TilePieceSizes& sizes) { return Placer(tile, sizes).place(); }

}  // namespace tovra::stage
