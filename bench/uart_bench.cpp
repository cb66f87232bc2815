// The plug-in's cost over the raw Win32 calls on one null-modem cable: the same transfers
// through libuart.dll's port (with and without a trace sink) and through CreateFileA,
// WriteFile and ReadFile with the same settings, alternated so that both see the same machine.
//
//   uart_bench roundtrip PORT   against an echo on the far end (linktarget --echo): round
//                               trips of 1-byte and 64-byte messages
//   uart_bench bulk PORT        against linktarget --absorb 8388608: 8 MiB out, one byte back
//
// Prints, per transfer, the median over the repetitions for each variant and the ratio of the
// plug-in's median to the raw one.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/uartlink/uart_plugin.h"

namespace {

constexpr uint32_t kBaudRate = 115200;
constexpr uint32_t kReadTimeoutMs = 2000;
constexpr DWORD kInterByteTimeoutMs = 200;  // as the plug-in sets it
constexpr int kRepetitions = 15;
constexpr int kRoundTrips = 2000;
constexpr uint32_t kBulkSize = 8u << 20;

using Clock = std::chrono::steady_clock;

// The transfers every variant offers.
class Link {
  public:
    virtual ~Link() = default;
    virtual bool write(const unsigned char* data, uint32_t size) = 0;
    // Reads exactly `size` bytes; false when the line failed or stayed silent.
    virtual bool read(unsigned char* data, uint32_t size) = 0;
};

// A sink that does the least a sink can: count.
class CountingSink : public ILinkLogger {
  public:
    void LogBytes(const std::string&, unsigned char const*, uint32_t count) override {
        bytes += count;
    }
    void LogMessage(const std::string&) override {}
    uint64_t bytes = 0;
};

class PluginLink : public Link {
  public:
    PluginLink(IComPort& port, const std::string& name, ILinkLogger* sink) : port_(port) {
        port_.logger = sink;
        ok_ = port_.Init(name, "") && port_.SetBaudRate(kBaudRate) && port_.SetMode(8, 'N', 1) &&
              port_.SetTimeout(kReadTimeoutMs);
    }
    ~PluginLink() override {
        port_.Close();
        port_.logger = nullptr;
    }
    bool ok() const { return ok_; }
    bool write(const unsigned char* data, uint32_t size) override {
        unsigned int sent = 0;
        return port_.Write(data, size, &sent) && sent == size;
    }
    bool read(unsigned char* data, uint32_t size) override {
        unsigned int received = 0;
        return port_.Read(data, size, &received) && received == size;
    }

  private:
    IComPort& port_;
    bool ok_ = false;
};

// The same port through the Win32 calls alone, configured as the plug-in configures it.
class RawLink : public Link {
  public:
    explicit RawLink(const std::string& name)
        : handle_(CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr)) {
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        COMMTIMEOUTS timeouts = {};
        timeouts.ReadIntervalTimeout = kInterByteTimeoutMs;
        timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
        ok_ = handle_ != INVALID_HANDLE_VALUE && GetCommState(handle_, &dcb);
        if (ok_) {
            dcb.fBinary = TRUE;
            dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fDsrSensitivity = FALSE;
            dcb.fDtrControl = DTR_CONTROL_DISABLE;
            dcb.fRtsControl = RTS_CONTROL_DISABLE;
            dcb.fNull = dcb.fAbortOnError = dcb.fOutX = dcb.fInX = FALSE;
            dcb.BaudRate = kBaudRate;
            dcb.ByteSize = 8;
            dcb.Parity = NOPARITY;
            dcb.StopBits = ONESTOPBIT;
            ok_ = SetCommState(handle_, &dcb) && SetCommTimeouts(handle_, &timeouts) &&
                  PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        }
    }
    ~RawLink() override {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    bool ok() const { return ok_; }
    bool write(const unsigned char* data, uint32_t size) override {
        while (size != 0) {
            DWORD written = 0;
            if (!WriteFile(handle_, data, size, &written, nullptr) || written == 0) {
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    }
    bool read(unsigned char* data, uint32_t size) override {
        while (size != 0) {
            DWORD got = 0;
            if (!ReadFile(handle_, data, size, &got, nullptr) || got == 0) {
                return false;
            }
            data += got;
            size -= got;
        }
        return true;
    }

  private:
    HANDLE handle_;
    bool ok_ = false;
};

using Transfer = std::function<bool(Link&)>;

Transfer roundTrips(uint32_t size) {
    return [size](Link& link) {
        std::vector<unsigned char> out(size, 0x55);
        std::vector<unsigned char> back(size);
        for (int i = 0; i < kRoundTrips; ++i) {
            out[0] = static_cast<unsigned char>(i);
            if (!link.write(out.data(), size) || !link.read(back.data(), size) || back != out) {
                return false;
            }
        }
        return true;
    };
}

Transfer bulk() {
    return [](Link& link) {
        static std::vector<unsigned char> data(kBulkSize, 0xA5);
        unsigned char done = 0;
        return link.write(data.data(), kBulkSize) && link.read(&done, 1) && done == 'K';
    };
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Variant {
    const char* name;
    std::function<double(const Transfer&)> run;  // seconds, or a negative number on failure
};

template <class LinkType, class... Args>
double timed(const Transfer& transfer, Args&&... args) {
    LinkType link(std::forward<Args>(args)...);
    if (!link.ok()) {
        return -1;
    }
    const Clock::time_point start = Clock::now();
    const bool ok = transfer(link);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return ok ? elapsed.count() : -1;
}

// Runs the transfer with every variant in turn, kRepetitions times, each repetition starting
// with the next variant so that none always runs first, and prints the medians.
bool measure(const char* title, double unitsPerRun, const char* unit, const Transfer& transfer,
             const std::vector<Variant>& variants) {
    std::vector<std::vector<double>> seconds(variants.size());
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        for (size_t turn = 0; turn < variants.size(); ++turn) {
            const size_t v = (turn + static_cast<size_t>(repetition)) % variants.size();
            const double elapsed = variants[v].run(transfer);
            if (elapsed < 0) {
                std::fprintf(stderr, "uart_bench: %s through %s failed\n", title, variants[v].name);
                return false;
            }
            seconds[v].push_back(elapsed);
        }
    }
    const double raw = median(seconds[0]);
    for (size_t v = 0; v < variants.size(); ++v) {
        const double value = median(seconds[v]);
        std::printf("%-18s %-16s median %10.2f %s  ratio to raw %.3f\n", title, variants[v].name,
                    value / unitsPerRun * 1e6, unit, value / raw);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "roundtrip") != 0 && std::strcmp(argv[1], "bulk"))) {
        std::fprintf(stderr, "usage: uart_bench roundtrip|bulk PORT\n");
        return 2;
    }
    const std::string name = argv[2];
    pugg::Kernel kernel;
    IComPort& port = loadUartPort(kernel);
    CountingSink sink;
    const std::vector<Variant> variants = {
        {"raw Win32", [&](const Transfer& t) { return timed<RawLink>(t, name); }},
        {"plug-in", [&](const Transfer& t) { return timed<PluginLink>(t, port, name, nullptr); }},
        {"plug-in + sink",
         [&](const Transfer& t) { return timed<PluginLink>(t, port, name, &sink); }},
    };
    bool ok = true;
    if (std::strcmp(argv[1], "roundtrip") == 0) {
        ok = measure("round trip 1 B", kRoundTrips, "us", roundTrips(1), variants) &&
             measure("round trip 64 B", kRoundTrips, "us", roundTrips(64), variants);
    } else {
        ok = measure("bulk 8 MiB", 1000, "ms", bulk(), variants);
    }
    return ok ? 0 : 1;
}
