/*
 * Drives one FTDI converter through the D2XX function pointers. CheckValid comes first: it takes a
 * share in the process-wide library and opens the converter whose COM port number matches the
 * host's option. Init, the transfers and the settings then work on that one handle and answer
 * false without it. Close gives back the device and then the library share, after which a new
 * CheckValid is needed.
 */
#include "serial/ftdi.h"

#include "common/cliparams.h"
#include "common/names.h"
#include "common/utils.h"
#include "link/cliparser.h"

namespace {

constexpr ftdi::Status kOk = 0;

constexpr uint8_t kLatencyMs = 0;

constexpr uint32_t kPurgeReceive = 1;
constexpr uint32_t kPurgeTransmit = 2;

constexpr uint8_t kOneStopBit = 0;
constexpr uint8_t kTwoStopBits = 2;

constexpr uint8_t kNoParity = 0;
constexpr uint8_t kOddParity = 1;
constexpr uint8_t kEvenParity = 2;

// The letter arrives as its character code and case counts: a lowercase 'e' gives no parity.
uint8_t parityCode(uint32_t letter) {
    switch (letter) {
        case 'E':
            return kEvenParity;
        case 'O':
            return kOddParity;
        default:
            return kNoParity;
    }
}

bool succeeded(ftdi::Status status) {
    return status == kOk;
}

// The library and its pointers are process-wide, so every port shares one load: the first
// holder loads it, the last one to let go unloads it. A load that answered false is tried
// again by the next probe; nobody can be using a device then.
int libraryHolders = 0;
bool libraryComplete = false;

}  // namespace

FtdiPort::~FtdiPort() {
    FtdiPort::Close();
}

bool FtdiPort::CheckValid(pugg::Kernel& kernel) {
    // Only the device is closed here, not the library share, so probing again does not unload and
    // reload the library.
    closeDevice();
    if (!holdLibrary()) {
        return false;
    }
    return FindPort(GetPort(kernel));
}

bool FtdiPort::holdLibrary() {
    if (!holdsLibrary) {
        // The share is counted before the load is tried and kept if it fails, because an
        // incomplete library stays loaded and releaseLibrary must still unload it. The flag keeps
        // repeated probes from counting one port twice.
        holdsLibrary = true;
        ++libraryHolders;
    }
    if (!libraryComplete) {
        libraryComplete = ftdiOpenDriver();
    }
    return libraryComplete;
}

void FtdiPort::releaseLibrary() {
    if (!holdsLibrary) {
        return;
    }
    holdsLibrary = false;
    if (--libraryHolders == 0) {
        // After the unload the function pointers are stale; clearing this makes the next holder
        // load again instead of calling through them.
        libraryComplete = false;
        ftdiCloseDriver();
    }
}

std::string FtdiPort::GetPort(pugg::Kernel& kernel) const {
    ICliParser* parser = ICliParser::GetObject(kernel, NameCliParser);
    if (!parser->IsOptionSet(CLI_PARAMS)) {
        return std::string();
    }
    return SBL::SplitParams(parser->GetOptionValue(CLI_PARAMS), 1, ',')[0];
}

// The COM number can only be asked of an open device, so each candidate is opened in turn. Number
// 3 is compared as "com3"; an empty name matches nothing. The handle is overwritten, so no device
// may be held on entry.
bool FtdiPort::FindPort(std::string wanted) {
    uint32_t deviceCount = 0;
    if (!succeeded(ftdi::FT_CreateDeviceInfoList(&deviceCount))) {
        deviceCount = 0;
    }
    for (uint32_t index = 0; index < deviceCount; ++index) {
        ftdi::Handle candidate = noDevice();
        if (!succeeded(ftdi::FT_Open(static_cast<int>(index), &candidate))) {
            continue;
        }
        int32_t comPort = 0;
        if (succeeded(ftdi::FT_GetComPortNumber(candidate, &comPort)) &&
            wanted == "com" + std::to_string(comPort)) {
            handle = candidate;
            timeoutProgrammed = false;
            return true;
        }
        ftdi::FT_Close(candidate);
    }
    return false;
}

bool FtdiPort::Init(const std::string&, const std::string&) {
    return isOpen() && succeeded(ftdi::FT_SetLatencyTimer(handle, kLatencyMs));
}

bool FtdiPort::Write(unsigned char const* data, uint32_t length, unsigned int* sent) const {
    if (!isOpen()) {
        return false;
    }
    *sent = 0;
    // If 6 of 10 bytes are taken, the next call offers the remaining 4 from offset 6. On failure
    // the out-count still tells how many went out.
    while (length != 0) {
        uint32_t taken = 0;
        // A call that takes nothing (its write time-out ran out) ends the write instead of
        // being repeated without end.
        if (!succeeded(ftdi::FT_Write(handle, data + *sent, length, &taken)) || taken == 0) {
            return false;
        }
        length -= taken;
        *sent += taken;
    }
    return true;
}

bool FtdiPort::Read(unsigned char* data, uint32_t length, unsigned int* received) const {
    if (!isOpen()) {
        return false;
    }
    *received = 0;
    uint32_t delivered = 0;
    // An empty delivery ends the loop but still answers true, so callers must compare the
    // out-count with the length they asked for.
    do {
        delivered = 0;
        if (!succeeded(ftdi::FT_Read(handle, data + *received, length, &delivered))) {
            return false;
        }
        length -= delivered;
        *received += delivered;
    } while (delivered != 0 && length != 0);
    return true;
}

bool FtdiPort::Purge() const {
    return isOpen() && succeeded(ftdi::FT_Purge(handle, kPurgeReceive | kPurgeTransmit));
}

void FtdiPort::closeDevice() {
    if (isOpen()) {
        ftdi::FT_Close(handle);
        handle = noDevice();
    }
}

bool FtdiPort::Close() {
    // The device goes first, since closing it calls into the library that the next step may
    // unload.
    closeDevice();
    releaseLibrary();
    return true;
}

bool FtdiPort::SetTimeout(uint32_t milliseconds) {
    if (!isOpen()) {
        return false;
    }
    if (timeoutProgrammed && timeout == milliseconds) {
        return true;
    }
    ILinkDriver::SetTimeout(milliseconds);
    // A failure leaves the flag false, so a repeat with the same value reaches the device again.
    timeoutProgrammed = succeeded(ftdi::FT_SetTimeouts(handle, milliseconds, milliseconds));
    return timeoutProgrammed;
}

bool FtdiPort::SetBaudRate(uint32_t rate) const {
    return isOpen() && succeeded(ftdi::FT_SetBaudRate(handle, rate));
}

bool FtdiPort::SetMode(uint32_t byteSize, uint32_t parity, uint32_t stopBits) const {
    if (!isOpen()) {
        return false;
    }
    const auto wordLength = static_cast<uint8_t>(byteSize & 0xFF);
    const uint8_t stopCode = stopBits == 2 ? kTwoStopBits : kOneStopBit;
    return succeeded(
        ftdi::FT_SetDataCharacteristics(handle, wordLength, stopCode, parityCode(parity)));
}

bool FtdiPort::IsLowLatency() const {
    return true;
}
