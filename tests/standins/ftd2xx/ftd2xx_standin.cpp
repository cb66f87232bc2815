// A simulated FTDI converter library: the eleven D2XX entry points the FTDI port calls, over
// converters that a test attaches and scripts through the exports of standin_control.h.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "serial/ftdiLoadlib.h"
#include "tests/standins/ftd2xx/standin_control.h"

namespace {

// Simulates converters in memory behind the D2XX calls. Calls on a device pass through deviceCall,
// which logs and counts them, checks the handle and applies scripted failures; the two calls
// without a device handle use the same logging step directly. Reads drain a queue the test fills,
// and writes append to a buffer the test copies out. The standin_ functions script or inspect this
// state without appearing in the log. All of it lives in file-level variables, so it lasts as long
// as the library stays mapped.
constexpr ftdi::Status kOk = 0;
// Also tells FT_GetComPortNumber, FT_Read and FT_Write that there is no converter behind the
// handle, so they leave their out-values untouched.
constexpr ftdi::Status kInvalidHandle = 1;
constexpr ftdi::Status kDeviceNotFound = 2;
// Answered when a converter that is already open is opened again.
constexpr ftdi::Status kDeviceNotOpened = 3;
// The status of every scripted failure.
constexpr ftdi::Status kIoError = 4;

// Handles are small numbers well away from null and from all bits set.
constexpr uintptr_t kFirstHandle = 0x1000;

// Its position in the list serves as the device index and as the offset inside its handle.
struct Converter {
    int32_t comPort;
    bool open;
};

// The converters attached when the library is mapped: the COM port numbers listed, comma
// separated, in the environment variable FTD2XX_STANDIN_PORTS; none when it is not set.
std::vector<Converter> convertersFromEnvironment() {
    char text[256] = {};
    DWORD length = GetEnvironmentVariableA("FTD2XX_STANDIN_PORTS", text, sizeof text);
    std::vector<Converter> attached;
    // The call returns 0 for an unset variable and, when the text does not fit, the size needed
    // including the terminator. With 256 bytes, 255 characters are the longest list accepted; a
    // longer one attaches nothing rather than a truncated list.
    if (length == 0 || length >= sizeof text) {
        return attached;
    }
    // strtok cuts the local copy in place and skips empty fields, so "3,,5" attaches two
    // converters, for ports 3 and 5.
    for (char* field = strtok(text, ","); field != nullptr; field = strtok(nullptr, ",")) {
        attached.push_back({static_cast<int32_t>(strtol(field, nullptr, 10)), false});
    }
    return attached;
}

// Filled during static initialisation, which is why mapping the library anew reads the environment
// again.
std::vector<Converter> converters = convertersFromEnvironment();
std::vector<std::string> callLog;
// Calls so far per function; attaching new converters does not reset it, so scripted call numbers
// keep counting on.
std::map<std::string, uint32_t> callCounts;
// Per function, the call numbers that fail, where 0 stands for each call.
std::map<std::string, std::vector<uint32_t>> failingCalls;
std::map<std::string, std::deque<uint32_t>> transferLimits;
// One queue for the whole library: whichever open converter is read first gets the bytes.
std::deque<unsigned char> answer;
std::vector<unsigned char> sent;

// Index 2 becomes handle 0x1002.
ftdi::Handle handleOf(size_t index) {
    return reinterpret_cast<ftdi::Handle>(kFirstHandle + index);
}

Converter* openConverter(ftdi::Handle handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    // The lower bound is tested first because the unsigned subtraction would otherwise wrap around
    // for small values.
    if (value < kFirstHandle || value - kFirstHandle >= converters.size()) {
        return nullptr;
    }
    Converter& converter = converters[value - kFirstHandle];
    // The handle of a closed converter counts as no converter, so using it after FT_Close is
    // reported as invalid.
    return converter.open ? &converter : nullptr;
}

std::string nameOf(ftdi::Handle handle) {
    if (openConverter(handle) == nullptr) {
        return "bad";
    }
    return "dev" + std::to_string(reinterpret_cast<uintptr_t>(handle) - kFirstHandle);
}

// Logs the call; answers whether it is scripted to fail.
bool called(const std::string& function, const std::string& arguments) {
    callLog.push_back(function + "(" + arguments + ")");
    // Incremented before the comparison, so the first call has number 1. With 2 scripted, call 1
    // passes, call 2 fails and call 3 passes.
    uint32_t call = ++callCounts[function];
    const std::vector<uint32_t>& failing = failingCalls[function];
    return std::any_of(failing.begin(), failing.end(),
                       [call](uint32_t entry) { return entry == 0 || entry == call; });
}

// The status of a call on a device: invalid handle first, then a scripted failure.
ftdi::Status deviceCall(const char* function, ftdi::Handle handle, const std::string& rest) {
    std::string arguments = nameOf(handle) + (rest.empty() ? "" : "," + rest);
    // Logging comes before the handle check, so a call with a bad handle is recorded too and uses
    // up a call number.
    bool fails = called(function, arguments);
    if (openConverter(handle) == nullptr) {
        return kInvalidHandle;
    }
    return fails ? kIoError : kOk;
}

// Widens byte-sized settings to 32 bits so they print as numbers, not characters: 8, 0, 0 gives
// "8,0,0".
std::string join(std::initializer_list<uint32_t> values) {
    std::string text;
    for (uint32_t value : values) {
        text += (text.empty() ? "" : ",") + std::to_string(value);
    }
    return text;
}

// Uses up one scripted limit per call. With limits 3 and 0, three calls wanting 8 bytes move 3, 0
// and 8.
uint32_t transferSize(const char* function, uint32_t wanted) {
    std::deque<uint32_t>& limits = transferLimits[function];
    if (limits.empty()) {
        return wanted;
    }
    uint32_t limit = limits.front();
    limits.pop_front();
    return std::min(wanted, limit);
}

}  // namespace

extern "C" {

ftdi::Status WINAPI FT_CreateDeviceInfoList(uint32_t* deviceCount) {
    bool fails = called("FT_CreateDeviceInfoList", "");
    *deviceCount = static_cast<uint32_t>(converters.size());
    return fails ? kIoError : kOk;
}

ftdi::Status WINAPI FT_Open(int deviceIndex, ftdi::Handle* device) {
    bool fails = called("FT_Open", std::to_string(deviceIndex));
    // An unknown index takes precedence over a scripted failure, and a scripted failure over the
    // converter being open already.
    if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= converters.size()) {
        return kDeviceNotFound;
    }
    *device = handleOf(static_cast<size_t>(deviceIndex));
    Converter& converter = converters[static_cast<size_t>(deviceIndex)];
    if (fails) {
        return kIoError;
    }
    if (converter.open) {
        return kDeviceNotOpened;
    }
    converter.open = true;
    return kOk;
}

ftdi::Status WINAPI FT_GetComPortNumber(ftdi::Handle device, int32_t* comPort) {
    ftdi::Status status = deviceCall("FT_GetComPortNumber", device, "");
    // A scripted failure still has an open converter behind the handle, so the lookup cannot give
    // null here.
    if (status != kInvalidHandle) {
        *comPort = openConverter(device)->comPort;
    }
    return status;
}

ftdi::Status WINAPI FT_Close(ftdi::Handle device) {
    ftdi::Status status = deviceCall("FT_Close", device, "");
    // After a scripted failure the converter stays open and its handle remains valid for another
    // attempt.
    if (status == kOk) {
        openConverter(device)->open = false;
    }
    return status;
}

// Like the other settings calls below, this stores nothing; a test sees the values only in the
// log.
ftdi::Status WINAPI FT_SetLatencyTimer(ftdi::Handle device, uint8_t milliseconds) {
    return deviceCall("FT_SetLatencyTimer", device, join({milliseconds}));
}

ftdi::Status WINAPI FT_SetDataCharacteristics(ftdi::Handle device, uint8_t wordLength,
                                              uint8_t stopBits, uint8_t parity) {
    return deviceCall("FT_SetDataCharacteristics", device, join({wordLength, stopBits, parity}));
}

ftdi::Status WINAPI FT_SetBaudRate(ftdi::Handle device, uint32_t rate) {
    return deviceCall("FT_SetBaudRate", device, join({rate}));
}

ftdi::Status WINAPI FT_SetTimeouts(ftdi::Handle device, uint32_t readMilliseconds,
                                   uint32_t writeMilliseconds) {
    return deviceCall("FT_SetTimeouts", device, join({readMilliseconds, writeMilliseconds}));
}

// Leaves the queued answer and the sent bytes as they are, so a test can queue an answer before
// the port purges.
ftdi::Status WINAPI FT_Purge(ftdi::Handle device, uint32_t mask) {
    return deviceCall("FT_Purge", device, join({mask}));
}

ftdi::Status WINAPI FT_Read(ftdi::Handle device, void* buffer, uint32_t wanted,
                            uint32_t* delivered) {
    ftdi::Status status = deviceCall("FT_Read", device, join({wanted}));
    if (status == kInvalidHandle) {
        return status;
    }
    uint32_t available = static_cast<uint32_t>(answer.size());
    // The smallest of the request, the scripted limit and the queue wins: wanting 8 with limit 5
    // and 3 bytes queued gives 3. The limit is used up even when the call is scripted to fail, and
    // a short read returns at once without waiting.
    uint32_t count = std::min(transferSize("FT_Read", wanted), available);
    *delivered = count;
    if (status == kOk) {
        std::copy_n(answer.begin(), count, static_cast<unsigned char*>(buffer));
        // Delivered bytes leave the front of the queue, so the next read continues where this one
        // stopped.
        answer.erase(answer.begin(), answer.begin() + count);
    }
    return status;
}

ftdi::Status WINAPI FT_Write(ftdi::Handle device, const void* data, uint32_t count,
                             uint32_t* taken) {
    ftdi::Status status = deviceCall("FT_Write", device, join({count}));
    if (status == kInvalidHandle) {
        return status;
    }
    uint32_t size = transferSize("FT_Write", count);
    *taken = size;
    if (status == kOk) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        // Only the part that was taken is kept; the caller has to send the rest again.
        sent.insert(sent.end(), bytes, bytes + size);
    }
    return status;
}

void standin_attach(const int32_t* comPorts, uint32_t count) {
    // Replaces the whole set, and the new converters start closed, so handles obtained earlier are
    // invalid until their index is opened again. The log and the scripts are kept.
    converters.clear();
    for (uint32_t i = 0; i < count; ++i) {
        converters.push_back({comPorts[i], false});
    }
}

void standin_fail(const char* function, uint32_t call) {
    // Failures add up: scripting calls 1 and 3 takes two calls of this function.
    failingCalls[function].push_back(call);
}

void standin_limit(const char* function, const uint32_t* sizes, uint32_t count) {
    // Replaces any limits still waiting for this function, unlike failures and answers, which
    // accumulate.
    transferLimits[function].assign(sizes, sizes + count);
}

void standin_answer(const unsigned char* data, uint32_t size) {
    answer.insert(answer.end(), data, data + size);
}

uint32_t standin_sent(unsigned char* buffer, uint32_t size) {
    // With size 0 nothing is copied, so a null buffer is allowed and the result tells how much
    // room a second call needs. The bytes stay stored, and a later call copies from the beginning
    // again.
    std::copy_n(sent.begin(), std::min<size_t>(size, sent.size()), buffer);
    return static_cast<uint32_t>(sent.size());
}

uint32_t standin_log_size() {
    return static_cast<uint32_t>(callLog.size());
}

const char* standin_log_entry(uint32_t index) {
    // The pointer refers to text inside the log, which may move when another call is logged, so
    // copy it before calling an entry point again. An index past the end throws.
    return callLog.at(index).c_str();
}

int standin_is_open(uint32_t index) {
    return converters.at(index).open ? 1 : 0;
}

}  // extern "C"

// The entry points have exactly the types the loader calls them through.
static_assert(
    std::is_same_v<decltype(&FT_CreateDeviceInfoList), ftdi::CreateDeviceInfoListFunction>);
// A function fetched from a library by name carries no type, so a differing signature would show
// up only as a broken call at run time; here it stops the build.
static_assert(std::is_same_v<decltype(&FT_Open), ftdi::OpenFunction>);
static_assert(std::is_same_v<decltype(&FT_GetComPortNumber), ftdi::GetComPortNumberFunction>);
static_assert(std::is_same_v<decltype(&FT_Close), ftdi::CloseFunction>);
static_assert(std::is_same_v<decltype(&FT_SetLatencyTimer), ftdi::SetLatencyTimerFunction>);
static_assert(
    std::is_same_v<decltype(&FT_SetDataCharacteristics), ftdi::SetDataCharacteristicsFunction>);
static_assert(std::is_same_v<decltype(&FT_SetBaudRate), ftdi::SetBaudRateFunction>);
static_assert(std::is_same_v<decltype(&FT_SetTimeouts), ftdi::SetTimeoutsFunction>);
static_assert(std::is_same_v<decltype(&FT_Purge), ftdi::PurgeFunction>);
static_assert(std::is_same_v<decltype(&FT_Read), ftdi::ReadFunction>);
static_assert(std::is_same_v<decltype(&FT_Write), ftdi::WriteFunction>);
