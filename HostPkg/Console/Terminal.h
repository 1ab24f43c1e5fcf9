// The runner's terminal: raw mode for key input, and putting the terminal
// back however the run ends.
#pragma once

namespace Host::Console {

// Puts Fd into raw mode (no echo, no line editing, no signals from keys, no
// flow control) and arranges for its restoration at the end of the run and
// on the signals that end a process. False when Fd is no terminal.
bool TerminalEnterRaw(int Fd);
// Whether the output is being drawn; a signal then also resets colours and
// shows the cursor on standard output.
void TerminalSetDrawing(bool Drawing);
// Back to the settings before TerminalEnterRaw; safe to call again.
void TerminalRestore();

}  // namespace Host::Console
