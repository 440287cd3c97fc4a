#pragma once
// Drawing the chat screen: the loop calls draw_chat once per turn through the
// terminal's frame drawing. It only reads the state.

#include "tui/chat/app.hpp"
#include "tui/chat/drawn_frame.hpp"
#include "tui/terminal/frame.hpp"
#include "tui/chat/rendered_lines_cache.hpp"

namespace elvora::tui {

// Draws the frame with the lines this thread's earlier frames built.
DrawnFrame draw_chat(const App& app, term::Frame& frame);

// The same with a given cache and clock reading; the screen depends only on
// the state, the frame's size and `now` (message ages), never on what the
// cache held before.
DrawnFrame draw_chat_with(const App& app, term::Frame& frame, RenderedLinesCache& cache, WallTime now);

}  // namespace elvora::tui
