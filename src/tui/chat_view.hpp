#pragma once
// Drawing the chat screen: the loop calls draw_chat once per turn through the
// terminal's frame drawing. It only reads the state.

#include "tui/app.hpp"
#include "tui/frame.hpp"

namespace elvora::tui {

void draw_chat(const App& app, term::Frame& frame);

}  // namespace elvora::tui
