// Signals that end a run early. The first SIGINT, SIGTERM or SIGHUP is taken
// as the end of the input: the streams being encoded are finished as valid,
// shorter files, no further file is started, and the program exits with
// 128 + the signal number. The handler gives all three signals their default
// action back, so a second one ends the program at once.
#ifndef TRELLIC_INTERRUPT_H
#define TRELLIC_INTERRUPT_H

namespace trellic {

// Installs the handler for the three signals (a signal that was ignored when
// the program started stays ignored) and ignores SIGXFSZ, so that a write
// beyond the file size limit fails like any other write instead of ending
// the program.
void install_signal_handlers();

// The number of the first signal caught, or 0. Safe to call from any thread.
int interrupt_signal();

}  // namespace trellic

#endif
