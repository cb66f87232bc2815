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

// The frame both ends of a line are set to: 8 data bits, the rate, parity and stop bits. The
// rig's cable, as a real line, garbles what an end receives at another rate or parity, so a
// test sets its peer to the frame of the port under test.
struct LineFrame {
    DWORD baud = 115200;
    BYTE parity = NOPARITY;
    BYTE stopBits = ONESTOPBIT;
};

inline bool setFrame(HANDLE handle, const LineFrame& frame) {
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        return false;
    }
    dcb.BaudRate = frame.baud;
    dcb.ByteSize = 8;
    dcb.Parity = frame.parity;
    dcb.fParity = frame.parity != NOPARITY;
    dcb.StopBits = frame.stopBits;
    if (SetCommState(handle, &dcb)) {
        return true;
    }
    // Linux refuses a pty a request whose only change is the PARENB that a pty drops (a port
    // left with this parity by an earlier test): step through no parity to the frame.
    DCB plain = dcb;
    plain.Parity = NOPARITY;
    plain.fParity = FALSE;
    return SetCommState(handle, &plain) && SetCommState(handle, &dcb);
}

// Sets the frame of a port nobody holds, e.g. before the port under test opens it and keeps the
// driver's settings.
inline bool setPortFrame(const std::string& port, const LineFrame& frame = LineFrame()) {
    HANDLE handle = openRaw(port);
    const bool set = handle != INVALID_HANDLE_VALUE && setFrame(handle, frame);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return set;
}

// Bytes that differ from their neighbours, so a lost or repeated byte shows.
inline std::vector<unsigned char> testPattern(size_t count, unsigned seed = 1) {
    std::vector<unsigned char> data(count);
    for (size_t i = 0; i < count; ++i) {
        data[i] = static_cast<unsigned char>(seed + i * 7);
    }
    return data;
}

// The device's end, set to `frame`.
class PeerPort {
  public:
    explicit PeerPort(const std::string& port, const LineFrame& frame = LineFrame())
        : handle_(openRaw(port)) {
        if (handle_ != INVALID_HANDLE_VALUE && !setFrame(handle_, frame)) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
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
