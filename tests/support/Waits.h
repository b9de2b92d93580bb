#pragma once
// How long a test waits for an event it needs (a window shown or active, a frame drawn, a
// state reached) before it gives up. Qt's own waits give up after 5 s, which a machine busy
// with other work can take to show a window: a test judges what happened, never how fast.

namespace mirelo::test {

inline constexpr int kWaitMs = 60000;

}  // namespace mirelo::test
