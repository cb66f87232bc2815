// The far end of a virtual null-modem cable, opened with the raw Win32 calls: it plays the
// device that a port under test talks to.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The cables of the test rig: each name's partner is the other end of the same cable.
inline const char* const kPortA = "COM7";
inline const char* const kPeerA = "COM8";
inline const char* const kPortB = "COM9";
inline const char* const kPeerB = "COM10";
inline const char* const kNotSerial = "COM11";  // bound to /dev/null
inline const char* const kMissing = "COM5";     // not mapped at all

inline HANDLE openRaw(const std::string& port) {
    return CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// The settings the driver reports for a port, read on a handle of its own.
inline DCB driverState(const std::string& port) {
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    HANDLE handle = openRaw(port);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << port;
    EXPECT_TRUE(GetCommState(handle, &dcb)) << port;
    CloseHandle(handle);
    return dcb;
}

// Bytes that differ from their neighbours, so a lost or repeated byte shows.
inline std::vector<unsigned char> testPattern(size_t count, unsigned seed = 1) {
    std::vector<unsigned char> data(count);
    for (size_t i = 0; i < count; ++i) {
        data[i] = static_cast<unsigned char>(seed + i * 7);
    }
    return data;
}

class PeerPort {
  public:
    explicit PeerPort(const std::string& port) : handle_(openRaw(port)) {
        if (handle_ != INVALID_HANDLE_VALUE) {
            COMMTIMEOUTS timeouts = {};
            timeouts.ReadIntervalTimeout = 100;
            timeouts.ReadTotalTimeoutConstant = 2000;
            SetCommTimeouts(handle_, &timeouts);
            PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
        }
    }
    ~PeerPort() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    PeerPort(const PeerPort&) = delete;
    PeerPort& operator=(const PeerPort&) = delete;

    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    bool send(const std::vector<unsigned char>& data) {
        DWORD written = 0;
        return WriteFile(handle_, data.data(), static_cast<DWORD>(data.size()), &written,
                         nullptr) &&
               written == data.size();
    }

    // Reads until `count` bytes came or the line stayed silent for the time-outs above.
    std::vector<unsigned char> receive(size_t count) {
        std::vector<unsigned char> data(count);
        size_t got = 0;
        while (got < count) {
            DWORD n = 0;
            if (!ReadFile(handle_, data.data() + got, static_cast<DWORD>(count - got), &n,
                          nullptr) ||
                n == 0) {
                break;
            }
            got += n;
        }
        data.resize(got);
        return data;
    }

  private:
    HANDLE handle_;
};
