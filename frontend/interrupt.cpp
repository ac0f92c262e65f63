#include "frontend/interrupt.h"

#include <signal.h>

#include <atomic>

namespace trellic {

namespace {

// Lock-free, so the handler may store into it and other threads read it.
std::atomic<int> caught_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
// Which of them got the handler (those ignored at the start did not).
volatile sig_atomic_t handled[3] = {0, 0, 0};

void restore_defaults() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int k = 0; k < 3; ++k)
        if (handled[k]) sigaction(ending_signals[k], &action, nullptr);
}

// Only async-signal-safe work: an atomic store and sigaction.
void on_ending_signal(int number) {
    int expected = 0;
    caught_signal.compare_exchange_strong(expected, number);
    restore_defaults();
}

}  // namespace

void install_signal_handlers() {
    struct sigaction action = {};
    action.sa_handler = on_ending_signal;
    // Reads and writes in progress carry on; the encoding loop looks at the
    // flag before each read. The other two signals wait while the handler runs.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int number : ending_signals) sigaddset(&action.sa_mask, number);
    for (int k = 0; k < 3; ++k) {
        struct sigaction previous = {};
        if (sigaction(ending_signals[k], nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;
        handled[k] = 1;
        sigaction(ending_signals[k], &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

int interrupt_signal() { return caught_signal.load(); }

}  // namespace trellic
