// The main of every Windows test program: the tests run on a thread of their own, and the
// process ends only once the threads they started have ended.
//
// GoogleTest on Windows keeps a thread-local value (the stack of a SCOPED_TRACE, for one) with a
// watcher: a thread of its own that waits for the owning thread to end and then frees the value.
// Were the tests run on the main thread, that watcher would still be waiting when the process
// exits. Wine ends such a thread by a signal while the process is already going down, and about
// once in a few hundred runs that signal lands after the thread's state is gone: the program
// dies of a segmentation fault after all its cases passed. Run on a worker, the watcher sees the
// worker end and ends too; the main thread waits for it before it returns.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <chrono>
#include <set>
#include <thread>

namespace {

// Ends a handle's life with the scope.
struct Handle {
    HANDLE value;
    ~Handle() {
        if (value != nullptr && value != INVALID_HANDLE_VALUE) {
            CloseHandle(value);
        }
    }
};

// The ids of this process's threads, but the calling one.
std::set<DWORD> otherThreads() {
    std::set<DWORD> ids;
    const Handle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0)};
    if (snapshot.value == INVALID_HANDLE_VALUE) {
        return ids;
    }
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.value, &entry); more;
         more = Thread32Next(snapshot.value, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
            entry.th32ThreadID != GetCurrentThreadId()) {
            ids.insert(entry.th32ThreadID);
        }
    }
    return ids;
}

// Waits until every thread that is not in `before` has ended, `limit` at most: a thread a test
// left running does not hold the program for ever.
void awaitThreadsStartedSince(const std::set<DWORD>& before, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        DWORD remaining = 0;
        const auto now = std::chrono::steady_clock::now();
        if (now < deadline) {
            remaining = static_cast<DWORD>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        }
        bool left = false;
        for (const DWORD id : otherThreads()) {
            if (before.count(id) == 0) {
                left = true;
                const Handle thread{OpenThread(SYNCHRONIZE, FALSE, id)};
                if (thread.value != nullptr) {
                    WaitForSingleObject(thread.value, remaining);
                }
            }
        }
        if (!left || remaining == 0) {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::set<DWORD> before = otherThreads();
    int result = 1;
    std::thread tests([&] {
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    });
    tests.join();
    awaitThreadsStartedSince(before, std::chrono::seconds(2));
    return result;
}
