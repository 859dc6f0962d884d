#pragma once
// The editing rules under the text editor: a string of code points with a
// caret, a selection and undo, changed by editing keys, typed characters and
// pastes. Rows, widths and the emoji boxes come from a TextLayout of the
// current text, made again (lazily) after every change.
//
// The state machine is the toolkit's single-header text editor compiled
// here for 32-bit characters; the toolkit's own copy stores 16-bit ones. It
// lives in its own file because the toolkit's internal header compiles that
// other copy under the same names.
//
// Positions are character (code point) indices; a newline is one character.
// The caret never rests inside an emoji: characters laid out as the zero-
// width tail of an emoji (modifiers, joiners, the second flag letter) are
// skipped by caret moves and removed together with the emoji.
//
// Thread: whoever owns it (the GUI thread for the editor).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/text/text_layout.h"

namespace tovra::app {

enum class EditKey : std::uint8_t {
  Left,
  Right,
  Up,
  Down,
  PageUp,
  PageDown,
  LineStart,
  LineEnd,
  TextStart,
  TextEnd,
  WordLeft,
  WordRight,
  Delete,
  Backspace,
  Undo,
  Redo,
};

// Lays out the whole text (as UTF-8) for the editor.
using EditLayoutFn = std::function<TextLayout(const std::string& utf8)>;

class EditCore {
 public:
  EditCore(bool single_line, EditLayoutFn layout);
  ~EditCore();
  EditCore(const EditCore&) = delete;
  EditCore& operator=(const EditCore&) = delete;

  const std::u32string& text() const;
  // The text as UTF-8.
  const std::string& utf8() const;
  std::size_t size() const { return text().size(); }
  // Replaces the whole text from outside: undo starts afresh, the caret and
  // selection are clamped (and kept off emoji tails).
  void set_text(std::u32string text);
  // A new layout function (a new width, say); the layout is made again.
  void set_layout(EditLayoutFn layout);
  // The layout of the current text.
  const TextLayout& layout();

  void key(EditKey k, bool shift);
  // A typed character: replaces the selection. Newlines are refused on a
  // single-line editor.
  void type(char32_t c);
  // Replaces the selection (or inserts at the caret) as one undo step.
  void paste(std::u32string_view text);
  // Replaces characters [start, end) as one undo step; the caret lands after
  // the new text.
  void replace(std::size_t start, std::size_t end, std::u32string_view text);
  // Deletes the selection; false when there was none.
  bool cut();

  std::size_t caret() const;
  std::size_t select_start() const;
  std::size_t select_end() const;
  bool has_selection() const { return select_start() != select_end(); }
  // The selection ordered: [min, max).
  std::pair<std::size_t, std::size_t> selection() const;
  void set_caret(std::size_t pos);
  // Selects [anchor, caret) (either order); the caret goes to `caret`.
  void set_selection(std::size_t anchor, std::size_t caret);
  void select_all();
  // The word (a run of non-space characters) around `pos`.
  std::pair<std::size_t, std::size_t> word_at(std::size_t pos);
  // Forgets the remembered column of Up and Down.
  void forget_column() { column_.reset(); }

  // Counts changes of the text (for caches and blink resets).
  std::uint64_t version() const;

 private:
  struct Impl;
  void vertical(int rows, bool shift);
  std::size_t snap(std::size_t pos, bool forward);
  std::unique_ptr<Impl> impl_;
  std::optional<float> column_;
};

}  // namespace tovra::app
