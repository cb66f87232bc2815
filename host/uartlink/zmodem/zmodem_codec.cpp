/*
 * Turns ZMODEM headers, subpackets and file details into line bytes and back. Outgoing binary data
 * runs through an Escaper that the caller keeps from call to call, while the CRC is taken over the
 * bytes before escaping. Incoming bytes run through small state machines that keep their place
 * between reads, so a frame may be cut anywhere: HeaderReader finds a header, and SubpacketReader,
 * after a reset, takes one subpacket. Both share Unescaper for escaped bytes and checkBytes for
 * the CRC. StartSpotter holds back console bytes that may begin a hex header and lets a
 * HeaderReader judge them.
 */
#include "host/uartlink/zmodem/zmodem_codec.h"

#include <algorithm>
#include <cstdio>

#include "host/uartlink/crc16.h"
#include "host/uartlink/crc32.h"

namespace Zmodem {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr size_t kHexDigits = 14;  // type, four bytes, CRC-16
const char kHexDigitsText[] = "0123456789abcdef";
// What every hex header begins with.
const uint8_t kHexStart[] = {kPad, kPad, kDle, kHexForm};

// Masks off the 8th bit, so 0x91 and 0x93 count as XON and XOFF too.
bool isFlowByte(uint8_t byte) {
    const uint8_t low = byte & 0x7F;
    return low == kXon || low == kXoff;
}

// With bits 5 and 6 clear the byte is 0x00-0x1F or 0x80-0x9F; the second test adds 0x7F and 0xFF.
bool isControl(uint8_t byte) {
    return (byte & 0x60) == 0 || (byte & 0x7F) == 0x7F;
}

void appendHex(uint8_t byte, std::vector<uint8_t>& out) {
    out.push_back(static_cast<uint8_t>(kHexDigitsText[byte >> 4]));
    out.push_back(static_cast<uint8_t>(kHexDigitsText[byte & 0x0F]));
}

// Answers -1 for anything that is not a hex digit, which takeHex and mayBegin use to reject a
// byte. Upper case is accepted although appendHex writes lower case.
int hexValue(uint8_t digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

uint32_t littleEndian(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void appendLittleEndian(uint32_t value, std::vector<uint8_t>& out) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// The CRC bytes of `data` followed by `more` (when not null), as they go on the line.
std::vector<uint8_t> checkBytes(const uint8_t* data, size_t size, const uint8_t* more, bool crc32) {
    // The two forms differ in more than size: the CRC-32 is inverted and goes low byte first, the
    // CRC-16 goes as it is, high byte first. Writers and readers both call this, so the byte order
    // is settled in one place.
    std::vector<uint8_t> check;
    if (crc32) {
        uint32_t crc = continueCrc32(kCrc32Start, data, size);
        if (more != nullptr) {
            crc = continueCrc32(crc, more, 1);
        }
        appendLittleEndian(~crc, check);
    } else {
        uint16_t crc = continueCrc16(0, data, size);
        if (more != nullptr) {
            crc = continueCrc16(crc, more, 1);
        }
        check = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    }
    return check;
}

size_t checkSize(bool crc32) {
    return crc32 ? 4 : 2;
}

}  // namespace

uint32_t Header::position() const {
    return littleEndian(bytes.data());
}

// Low byte first, the order position() reads back: 0x12345678 is stored as 78 56 34 12.
Header Header::at(uint8_t type, uint32_t position) {
    Header header;
    header.type = type;
    for (int i = 0; i < 4; ++i) {
        header.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(position >> (8 * i));
    }
    return header;
}

Header Header::flags(uint8_t type, uint8_t f0, uint8_t f1, uint8_t f2, uint8_t f3) {
    Header header;
    header.type = type;
    // Reversed because flag(0) reads bytes[3]; flags(kRinit, 0x20) stores 00 00 00 20.
    header.bytes = {f3, f2, f1, f0};
    return header;
}

// Settles the choice once per byte value, so put needs only a table look-up. Comparing the low
// seven bits covers 0x98, 0x91 and 0x93 as well. CR after '@' depends on the byte before it and is
// left to put.
Escaper::Escaper(bool controls) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        const uint8_t low = static_cast<uint8_t>(byte & 0x7F);
        escaped_[byte] = low == kDle || low == kXon || low == kXoff ||
                         (controls && isControl(static_cast<uint8_t>(byte)));
    }
}

void Escaper::put(uint8_t byte, std::vector<uint8_t>& out) {
    const bool crAfterAt = (byte & 0x7F) == kCr && (last_ & 0x7F) == '@';
    // Remembers the byte as given, not its escaped form, and does so before the early return, so
    // that the '@' test also works across calls. Bytes that the append functions push straight to
    // `out` are not seen here.
    last_ = byte;
    if (!escaped_[byte] && !crAfterAt) {
        out.push_back(byte);
        return;
    }
    out.push_back(kDle);
    // Flipping bit 6 turns 0x18 into 'X' and 0x11 into 'Q'. 0x7F would become 0x3F and 0xFF would
    // become 0xBF, which Unescaper takes for bad pairs, so these two have letters of their own.
    out.push_back(byte == 0x7F ? kRub0 : byte == 0xFF ? kRub1 : static_cast<uint8_t>(byte ^ 0x40));
}

void Escaper::put(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < size; ++i) {
        put(data[i], out);
    }
}

// Nothing is escaped here, since the digits are plain text. The result is 4 start bytes, 14
// digits, CR and LF, then XON for most types: 21 bytes, or 20 for a ZACK or ZFIN.
std::vector<uint8_t> hexHeader(const Header& header) {
    std::vector<uint8_t> out = {kPad, kPad, kDle, kHexForm};
    const uint8_t body[5] = {header.type, header.bytes[0], header.bytes[1], header.bytes[2],
                             header.bytes[3]};
    for (const uint8_t byte : body) {
        appendHex(byte, out);
    }
    for (const uint8_t byte : checkBytes(body, sizeof body, nullptr, false)) {
        appendHex(byte, out);
    }
    out.push_back(kCr);
    out.push_back(kLf | 0x80);
    if (header.type != kAck && header.type != kFin) {
        out.push_back(kXon);
    }
    return out;
}

void appendBinaryHeader(const Header& header, bool crc32, Escaper& escaper,
                        std::vector<uint8_t>& out) {
    // The start and form bytes bypass the escaper: an escaped ZDLE would no longer mark a header.
    out.push_back(kPad);
    out.push_back(kDle);
    out.push_back(crc32 ? kBin32Form : kBin16Form);
    const uint8_t body[5] = {header.type, header.bytes[0], header.bytes[1], header.bytes[2],
                             header.bytes[3]};
    escaper.put(body, sizeof body, out);
    const std::vector<uint8_t> check = checkBytes(body, sizeof body, nullptr, crc32);
    escaper.put(check.data(), check.size(), out);
}

void appendSubpacket(const uint8_t* data, size_t size, End end, bool crc32, Escaper& escaper,
                     std::vector<uint8_t>& out) {
    escaper.put(data, size, out);
    // The ZDLE and end byte go raw, as this pair is what tells the reader that the data is over.
    // The end byte still counts in the CRC, so a damaged one is noticed.
    out.push_back(kDle);
    out.push_back(end);
    const uint8_t endByte = end;
    const std::vector<uint8_t> check = checkBytes(data, size, &endByte, crc32);
    escaper.put(check.data(), check.size(), out);
    if (end == kCrcW) {
        out.push_back(kXon);
    }
}

// Sorts one line byte, keeping a ZDLE in escaped_ until its partner comes. `out` holds a value to
// use only for kByte and kEnd.
Unescaper::Kind Unescaper::take(uint8_t in, uint8_t& out) {
    if (in == kDle) {
        escaped_ = true;
        // A ZDLE after a ZDLE leaves escaped_ set and only adds to the run; the fifth in a row
        // reports the cancel.
        return ++cans_ >= 5 ? Kind::kCancel : Kind::kNone;
    }
    cans_ = 0;
    // Tested before escaped_ is looked at, so a flow byte slipped between a ZDLE and its partner
    // does not break the pair: 0x18 0x11 'X' still gives 0x18.
    if (isFlowByte(in)) {
        return Kind::kNone;
    }
    if (!escaped_) {
        out = in;
        return Kind::kByte;
    }
    escaped_ = false;
    out = in;
    // The end bytes 'h' to 'k' and the letters 'l' and 'm' lie outside 0x40-0x5F and 0xC0-0xDF,
    // the ranges of flipped bytes accepted below, so no pair has two meanings.
    if (in == kCrcE || in == kCrcG || in == kCrcQ || in == kCrcW) {
        return Kind::kEnd;
    }
    if (in == kRub0 || in == kRub1) {
        out = in == kRub0 ? 0x7F : 0xFF;
        return Kind::kByte;
    }
    if ((in & 0x60) == 0x40) {
        out = static_cast<uint8_t>(in ^ 0x40);
        return Kind::kByte;
    }
    return Kind::kBad;
}

// Clears the garbage count, the CAN run and the escape state as well, where restart() only goes
// back to seeking. The last decoded header and its form stay readable.
void HeaderReader::reset() {
    state_ = State::kSeek;
    got_ = 0;
    cans_ = 0;
    garbage_ = 0;
    unescaper_ = Unescaper();
}

// A lower bound, since escaping can only add bytes. In a CRC-32 header with 3 body bytes taken it
// answers 5 + 4 - 3 = 6.
size_t HeaderReader::wanted() const {
    switch (state_) {
        case State::kSeek:
            return 10;  // the shortest header: ZPAD ZDLE 'A', five bytes and a CRC-16
        case State::kPad:
            return 9;
        case State::kForm:
            return 8;
        case State::kHex:
            return kHexDigits - got_;
        case State::kHexEnd:
            return 2 - lineEnds_;
        case State::kBinary:
            return 5 + checkSize(form_ == Form::kBin32) - got_;
    }
    return 1;
}

HeaderReader::Result HeaderReader::feed(const uint8_t* data, size_t size, size_t& used) {
    used = 0;
    while (used < size) {
        const uint8_t byte = data[used++];
        // In a binary body the Unescaper counts the CANs instead. The single ZDLE of a header
        // start does no harm, because the form byte after it sets the count back to 0.
        if (byte == kDle && state_ != State::kBinary && ++cans_ >= 5) {
            restart();
            return Result::kCancel;
        }
        if (byte != kDle) {
            cans_ = 0;
        }
        Result result = Result::kMore;
        switch (state_) {
            case State::kHexEnd:
                // CR and LF end a hex header; a data subpacket may follow them.
                if ((byte & 0x7F) == kCr || (byte & 0x7F) == kLf) {
                    // The header was already checked by finish(), but is reported only now, so
                    // that its CR and LF are not taken for the first bytes of a subpacket.
                    if (++lineEnds_ < 2) {
                        break;
                    }
                } else {
                    // Hands the byte back to the caller. If it was the first one given, the result
                    // is kHeader with `used` at 0, so a caller must not take 0 for a lack of
                    // progress.
                    --used;  // not the header's: the next frame's
                }
                restart();
                return Result::kHeader;
            case State::kSeek:
                if (byte == kPad) {
                    state_ = State::kPad;
                } else if (byte != kDle && (byte & 0x7F) != kCr && (byte & 0x7F) != kLf &&
                           !isFlowByte(byte)) {
                    ++garbage_;
                }
                break;
            case State::kPad:
                // Extra pads keep the state, so both "*" and "**" lead on to ZDLE. Any other byte
                // is a false start and adds one to the garbage, however many pads came before it.
                state_ = byte == kPad ? State::kPad : byte == kDle ? State::kForm : State::kSeek;
                garbage_ += state_ == State::kSeek;
                break;
            case State::kForm:
                // The body starts afresh here, because restart() leaves got_ and the Unescaper as
                // the last header left them.
                got_ = 0;
                unescaper_ = Unescaper();
                if (byte == kHexForm) {
                    state_ = State::kHex;
                    form_ = Form::kHex;
                } else if (byte == kBin16Form || byte == kBin32Form) {
                    state_ = State::kBinary;
                    form_ = byte == kBin32Form ? Form::kBin32 : Form::kBin16;
                } else {
                    // A pad in place of the form byte may itself begin the next header, so the
                    // search goes on from there.
                    state_ = byte == kPad ? State::kPad : State::kSeek;
                    ++garbage_;
                }
                break;
            case State::kHex:
                result = takeHex(byte);
                break;
            case State::kBinary:
                result = takeBinary(byte);
                break;
        }
        if (result != Result::kMore) {
            return result;
        }
    }
    return Result::kMore;
}

// Two digits fill one byte of body_, high half first: '1' stores 0x10, then '8' makes it 0x18. The
// first digit assigns rather than ORs, which wipes what an earlier header left. The 8th bit of a
// digit is ignored.
HeaderReader::Result HeaderReader::takeHex(uint8_t byte) {
    const int value = hexValue(byte & 0x7F);
    if (value < 0) {
        restart();
        return Result::kBroken;
    }
    uint8_t& target = body_[got_ / 2];
    target = static_cast<uint8_t>((got_ % 2 == 0) ? value << 4 : (target | value));
    return ++got_ == kHexDigits ? finish() : Result::kMore;
}

HeaderReader::Result HeaderReader::takeBinary(uint8_t byte) {
    uint8_t out = 0;
    switch (unescaper_.take(byte, out)) {
        case Unescaper::Kind::kByte:
            body_[got_++] = out;
            return got_ == 5 + checkSize(form_ == Form::kBin32) ? finish() : Result::kMore;
        case Unescaper::Kind::kNone:
            return Result::kMore;
        case Unescaper::Kind::kCancel:
            restart();
            return Result::kCancel;
        // A subpacket's end pair has no place inside a header, so it breaks the header just as a
        // meaningless pair does.
        case Unescaper::Kind::kEnd:
        case Unescaper::Kind::kBad:
            break;
    }
    restart();
    return Result::kBroken;
}

// Runs once the body is full, with the received CRC from body_[5] on. A type above kLastType is
// refused even when the CRC holds. header_ is written only after both tests, so a broken header
// leaves the last good one in place.
HeaderReader::Result HeaderReader::finish() {
    const bool crc32 = form_ == Form::kBin32;
    const std::vector<uint8_t> check = checkBytes(body_.data(), 5, nullptr, crc32);
    const bool holds = std::equal(check.begin(), check.end(), body_.begin() + 5);
    if (!holds || body_[0] > kLastType) {
        restart();
        return Result::kBroken;
    }
    header_.type = body_[0];
    std::copy(body_.begin() + 1, body_.begin() + 5, header_.bytes.begin());
    garbage_ = 0;
    if (form_ == Form::kHex) {
        state_ = State::kHexEnd;
        lineEnds_ = 0;
        // The digits are good, but kHeader waits in feed for the line end, or for a byte that is
        // not part of one.
        return Result::kMore;
    }
    restart();
    return Result::kHeader;
}

SubpacketReader::SubpacketReader(bool crc32, size_t limit) : crc32_(crc32), limit_(limit) {}

// Must be called between subpackets: after a result, ended_, checkGot_ and data_ keep their values
// so that data() and end() can be read. `crc32` has to match how the coming subpacket was sent.
void SubpacketReader::reset(bool crc32) {
    crc32_ = crc32;
    data_.clear();
    checkGot_ = 0;
    ended_ = false;
    unescaper_ = Unescaper();
}

size_t SubpacketReader::wanted() const {
    if (!ended_) {
        // While data runs, at least the ZDLE, the end byte and the CRC are to come: 6 bytes with
        // CRC-32, or 5 once the ZDLE is in. Reading no more than this cannot take bytes that
        // follow the subpacket.
        return (unescaper_.pending() ? 1 : 2) + checkSize(crc32_);
    }
    return checkSize(crc32_) - checkGot_;
}

SubpacketReader::Result SubpacketReader::feed(const uint8_t* data, size_t size, size_t& used) {
    used = 0;
    while (used < size) {
        uint8_t out = 0;
        const Unescaper::Kind kind = unescaper_.take(data[used++], out);
        if (kind == Unescaper::Kind::kCancel) {
            return Result::kCancel;
        }
        // After the end byte only CRC bytes may come, so a second end pair breaks the subpacket.
        if (kind == Unescaper::Kind::kBad || (ended_ && kind == Unescaper::Kind::kEnd)) {
            return Result::kBroken;
        }
        if (kind == Unescaper::Kind::kEnd) {
            ended_ = true;
            end_ = static_cast<End>(out);
        } else if (kind == Unescaper::Kind::kByte && ended_) {
            check_[checkGot_++] = out;
            if (checkGot_ == checkSize(crc32_)) {
                return finish();
            }
        } else if (kind == Unescaper::Kind::kByte) {
            // Exactly limit_ bytes are accepted; the next data byte breaks the subpacket before it
            // is stored, which bounds the memory a stream can claim.
            if (data_.size() == limit_) {
                return Result::kBroken;
            }
            data_.push_back(out);
        }
    }
    return Result::kMore;
}

SubpacketReader::Result SubpacketReader::finish() {
    const uint8_t endByte = end_;
    const std::vector<uint8_t> check = checkBytes(data_.data(), data_.size(), &endByte, crc32_);
    // The computed CRC sets the length compared, so with CRC-16 the last two bytes of check_ are
    // not looked at.
    return std::equal(check.begin(), check.end(), check_.begin()) ? Result::kGood : Result::kBroken;
}

// Goes byte by byte so that a start is answered at its last digit, with all text before it already
// in `text`.
StartSpotter::Start StartSpotter::take(const uint8_t* data, size_t size, std::string& text) {
    for (size_t i = 0; i < size; ++i) {
        held_.push_back(static_cast<char>(data[i]));
        const Start start = settle(text);
        if (start != Start::kNone) {
            return start;
        }
    }
    return Start::kNone;
}

// Empties held_ too, so the same bytes are not given out again and spotting begins anew.
std::string StartSpotter::release() {
    std::string text;
    text.swap(held_);
    return text;
}

StartSpotter::Start StartSpotter::settle(std::string& text) {
    for (;;) {
        // Gives up one byte at a time, as a start may begin inside what failed: with "***" held,
        // the first '*' becomes text and "**" stays.
        while (!held_.empty() && !mayBegin()) {
            text.push_back(held_.front());
            held_.erase(0, 1);
        }
        // A start is whole at 4 + 14 = 18 bytes; until then the held bytes fit the pattern but
        // prove nothing.
        if (held_.size() < sizeof kHexStart + kHexDigits) {
            return Start::kNone;
        }
        const Start start = startOfHeld();
        if (start != Start::kNone) {
            held_.clear();
            return start;
        }
        text.push_back(held_.front());  // a header of another kind, or whose CRC fails
        held_.erase(0, 1);
    }
}

// Checks each held byte against its place: the four start bytes exactly, then hex digits. The 8th
// bit is not masked here, unlike in HeaderReader.
bool StartSpotter::mayBegin() const {
    for (size_t i = 0; i < held_.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(held_[i]);
        if (i < sizeof kHexStart ? byte != kHexStart[i] : hexValue(byte) < 0) {
            return false;
        }
    }
    return true;
}

// The header held, decoded as every hex header is (its line end added).
StartSpotter::Start StartSpotter::startOfHeld() const {
    // HeaderReader reports a hex header only after its line end, which has not been waited for
    // here.
    const std::string whole = held_ + "\r\n";
    HeaderReader reader;
    size_t used = 0;
    if (reader.feed(reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), used) !=
        HeaderReader::Result::kHeader) {
        return Start::kNone;
    }
    switch (reader.header().type) {
        case kRqinit:
            return Start::kSender;
        case kRinit:
            return Start::kReceiver;
        default:
            return Start::kNone;
    }
}

std::vector<uint8_t> encodeFileInfo(const FileInfo& info, unsigned filesLeft, uint64_t bytesLeft) {
    std::vector<uint8_t> out(info.name.begin(), info.name.end());
    out.push_back(0);
    char numbers[96];
    // The mode a regular file readable by all (0100644): a receiver that takes the mode makes
    // no file its owner cannot read.
    const int length = std::snprintf(numbers, sizeof numbers, "%llu %llo 100644 0 %u %llu",
                                     static_cast<unsigned long long>(info.length),
                                     static_cast<unsigned long long>(info.modified), filesLeft,
                                     static_cast<unsigned long long>(bytesLeft));
    out.insert(out.end(), numbers, numbers + length);
    out.push_back(0);
    return out;
}

namespace {

// A number in `base` at `at` (blanks before it passed over); false when none is there. A
// number too large for 64 bits reads as the largest.
bool readNumber(const std::vector<uint8_t>& data, size_t& at, unsigned base, uint64_t& value) {
    while (at < data.size() && data[at] == ' ') {
        ++at;
    }
    const size_t start = at;
    value = 0;
    while (at < data.size() && data[at] >= '0' && data[at] < '0' + base) {
        const unsigned digit = data[at++] - '0';
        // The test divides instead of multiplying, so it cannot overflow itself. Once at
        // UINT64_MAX the value stays there, while the remaining digits are still consumed.
        value = value > (UINT64_MAX - digit) / base ? UINT64_MAX : value * base + digit;
    }
    return at > start;
}

}  // namespace

bool decodeFileInfo(const std::vector<uint8_t>& data, FileInfo& info) {
    size_t at = 0;
    while (at < data.size() && data[at] != 0) {
        ++at;
    }
    // `info` is overwritten even when the answer is false, which is also given when no NUL follows
    // the name.
    info = FileInfo();
    info.name.assign(data.begin(), data.begin() + static_cast<long>(at));
    if (info.name.empty() || at == data.size()) {
        return false;
    }
    ++at;
    // The numbers are optional from the right: without a length the time is not looked for, and
    // without a time it stays 0. What follows the time is not read.
    info.hasLength = readNumber(data, at, 10, info.length);
    if (info.hasLength && !readNumber(data, at, 8, info.modified)) {
        info.modified = 0;
    }
    return true;
}

std::string typeName(uint8_t type) {
    // Indexed by the type, so the order must follow FrameType. 9 gives "ZRPOS"; 20 lies past the
    // table and gives "frame type 20".
    static const char* const kNames[] = {"ZRQINIT", "ZRINIT", "ZSINIT",   "ZACK",     "ZFILE",
                                         "ZSKIP",   "ZNAK",   "ZABORT",   "ZFIN",     "ZRPOS",
                                         "ZDATA",   "ZEOF",   "ZFERR",    "ZCRC",     "ZCHALLENGE",
                                         "ZCOMPL",  "ZCAN",   "ZFREECNT", "ZCOMMAND", "ZSTDERR"};
    return type <= kLastType ? kNames[type] : "frame type " + std::to_string(type);
}

}  // namespace Zmodem
