/*
 * Windows calls the handler on a thread of its own, so it and raised() share one process-wide
 * atomic flag; a new object clears it before the handler is installed.
 */
#include "host/uartlink/interrupt_flag.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interrupted = true;
        return TRUE;
    }
    return FALSE;
}

}  // namespace

InterruptFlag::InterruptFlag() {
    interrupted = false;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptFlag::~InterruptFlag() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

bool InterruptFlag::raised() {
    return interrupted;
}
