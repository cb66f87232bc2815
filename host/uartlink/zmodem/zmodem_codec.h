// The ZMODEM codec: frame types and flags, headers (hex with CRC-16, binary with CRC-16 or
// CRC-32), ZDLE escaping and data subpackets, and the readers that decode them from a byte
// stream. Portable: no port, no clock, no Win32.
//
// A hex header: ZPAD ZPAD ZDLE 'B', the type and the four header bytes and the CRC-16 over
// those five, each byte as two lower-case hex digits, CR, LF (with its 8th bit), then XON
// unless it is a ZACK or ZFIN. A binary header: ZPAD ZDLE 'A' (CRC-16, high byte first) or 'C'
// (CRC-32, low byte first), then the type, the four bytes and the CRC, all escaped. A data
// subpacket: the escaped data, ZDLE and the end byte (ZCRCE, ZCRCG, ZCRCQ or ZCRCW), then the
// escaped CRC of the data and the end byte. Five CANs (CAN is ZDLE) in a row abort.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zmodem {

constexpr uint8_t kPad = '*';
constexpr uint8_t kDle = 0x18;  // ZDLE, which is CAN
constexpr uint8_t kHexForm = 'B';
constexpr uint8_t kBin16Form = 'A';
constexpr uint8_t kBin32Form = 'C';
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kRub0 = 'l';  // ZDLE 'l' stands for 0x7F
constexpr uint8_t kRub1 = 'm';  // ZDLE 'm' stands for 0xFF

enum FrameType : uint8_t {
    kRqinit = 0,
    kRinit = 1,
    kSinit = 2,
    kAck = 3,
    kFile = 4,
    kSkip = 5,
    kNak = 6,
    kAbort = 7,
    kFin = 8,
    kRpos = 9,
    kData = 10,
    kEof = 11,
    kFerr = 12,
    kCrc = 13,
    kChallenge = 14,
    kCompl = 15,
    kCan = 16,
    kFreecnt = 17,
    kCommand = 18,
    kStderr = 19,
};
constexpr uint8_t kLastType = kStderr;

// How a data subpacket ends.
enum End : uint8_t {
    kCrcE = 'h',  // the frame ends; a header follows
    kCrcG = 'i',  // the frame goes on, no answer wanted
    kCrcQ = 'j',  // the frame goes on; the receiver answers ZACK
    kCrcW = 'k',  // the frame ends; the receiver answers ZACK
};

// ZRINIT's capabilities (ZF0).
constexpr uint8_t kCanFdx = 0x01;   // full duplex
constexpr uint8_t kCanOvio = 0x02;  // receives while it writes to disk
constexpr uint8_t kCanFc32 = 0x20;  // takes CRC-32 binary headers and subpackets
constexpr uint8_t kEscCtl = 0x40;   // wants every control character escaped
// ZSINIT's flags (ZF0): the receiver is to escape control characters.
constexpr uint8_t kTEscCtl = 0x40;
// ZFILE's conversion (ZF0).
constexpr uint8_t kConvBinary = 1;
constexpr uint8_t kConvResume = 3;  // ZCRESUM: go on from what the receiver holds
// ZFILE's management (ZF1): replace an existing file.
constexpr uint8_t kManageClobber = 4;

// The largest data subpacket taken: 8 KiB, as ZMODEM's long-block variant sends.
constexpr size_t kMaxSubpacket = 8192;

// A header: its type and four bytes, ZP0 first. Positions and counts are ZP0 (low) to ZP3
// (high); flags are ZF0 = ZP3, ZF1 = ZP2, ZF2 = ZP1, ZF3 = ZP0.
struct Header {
    uint8_t type = 0;
    std::array<uint8_t, 4> bytes{};

    uint32_t position() const;
    uint8_t flag(int index) const { return bytes[3 - index]; }

    static Header at(uint8_t type, uint32_t position);
    static Header flags(uint8_t type, uint8_t f0, uint8_t f1 = 0, uint8_t f2 = 0, uint8_t f3 = 0);
    bool operator==(const Header& other) const {
        return type == other.type && bytes == other.bytes;
    }
};

enum class Form { kHex, kBin16, kBin32 };

// Which bytes go escaped. Always ZDLE, XON, XOFF and their 8th-bit forms, and CR after '@'
// (either with its 8th bit); with `controls`, every control character (0x00-0x1F, 0x7F and
// their 8th-bit forms). DLE goes raw: no line of ours eats it, and on random data its
// escaping would cost 0.8 % of the line.
class Escaper {
  public:
    explicit Escaper(bool controls = false);
    void put(uint8_t byte, std::vector<uint8_t>& out);
    void put(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

  private:
    std::array<bool, 256> escaped_{};
    uint8_t last_ = 0;
};

std::vector<uint8_t> hexHeader(const Header& header);
// A binary header, CRC-32 when `crc32`, else CRC-16.
void appendBinaryHeader(const Header& header, bool crc32, Escaper& escaper,
                        std::vector<uint8_t>& out);
// A data subpacket of `size` bytes ending with `end`; XON follows a ZCRCW.
void appendSubpacket(const uint8_t* data, size_t size, End end, bool crc32, Escaper& escaper,
                     std::vector<uint8_t>& out);

// Undoes ZDLE escaping one byte at a time. Raw XON and XOFF (with or without the 8th bit) are
// flow control, never data, and are dropped.
class Unescaper {
  public:
    enum class Kind {
        kByte,    // `out` is a data byte
        kEnd,     // `out` is a subpacket's end byte
        kNone,    // nothing yet (a ZDLE waiting for its partner, a dropped flow byte)
        kCancel,  // five CANs in a row
        kBad,     // ZDLE followed by a byte that means nothing
    };
    Kind take(uint8_t in, uint8_t& out);
    bool pending() const { return escaped_; }

  private:
    bool escaped_ = false;
    unsigned cans_ = 0;
};

// Finds and decodes headers in a byte stream; anything else before them is passed over.
class HeaderReader {
  public:
    enum class Result {
        kMore,    // everything taken; the header is not complete
        kHeader,  // a header whose CRC holds
        kBroken,  // a header begun whose CRC fails or whose bytes mean nothing
        kCancel,  // five CANs in a row
    };
    // Takes bytes from `data` up to the end or the first result; `used` tells how many.
    Result feed(const uint8_t* data, size_t size, size_t& used);
    // The least number of bytes that can complete a header from here.
    size_t wanted() const;
    const Header& header() const { return header_; }
    Form form() const { return form_; }
    // Bytes passed over since the last header or reset.
    size_t garbage() const { return garbage_; }
    void reset();

  private:
    enum class State { kSeek, kPad, kForm, kHex, kHexEnd, kBinary };
    Result takeHex(uint8_t byte);
    Result takeBinary(uint8_t byte);
    Result finish();
    void restart() { state_ = State::kSeek; }

    State state_ = State::kSeek;
    Form form_ = Form::kHex;
    std::array<uint8_t, 9> body_{};  // type, four bytes, CRC
    size_t got_ = 0;                 // body bytes so far (hex: digits)
    unsigned lineEnds_ = 0;          // CR and LF after a hex header's digits
    Unescaper unescaper_;
    unsigned cans_ = 0;
    size_t garbage_ = 0;
    Header header_;
};

// Decodes one data subpacket at a time.
class SubpacketReader {
  public:
    enum class Result {
        kMore,    // everything taken; the subpacket is not complete
        kGood,    // data() and end() hold the subpacket, whose CRC holds
        kBroken,  // its CRC fails, a ZDLE pair means nothing, or it is longer than the limit
        kCancel,  // five CANs in a row
    };
    explicit SubpacketReader(bool crc32 = true, size_t limit = kMaxSubpacket);
    // Starts a new subpacket.
    void reset(bool crc32);
    Result feed(const uint8_t* data, size_t size, size_t& used);
    // The least number of bytes that can complete the subpacket from here.
    size_t wanted() const;
    const std::vector<uint8_t>& data() const { return data_; }
    End end() const { return end_; }

  private:
    Result finish();

    bool crc32_;
    size_t limit_;
    std::vector<uint8_t> data_;
    std::array<uint8_t, 4> check_{};
    size_t checkGot_ = 0;
    bool ended_ = false;
    End end_ = kCrcE;
    Unescaper unescaper_;
};

// Spots a far end's start of a transfer in what a console receives: the hex header of ZRQINIT
// (its sender has started) or ZRINIT (its receiver has) whose CRC holds. Everything else is
// text; the bytes that may begin such a header ("**", ZDLE, 'B', hex digits) are held until
// they are known, wherever the reads cut them.
class StartSpotter {
  public:
    enum class Start { kNone, kSender, kReceiver };

    // Takes `size` bytes and appends the text among them to `text`. Answers the start once its
    // header is whole: the bytes after it in `data` are the transfer's, and are dropped.
    Start take(const uint8_t* data, size_t size, std::string& text);
    // The bytes held, as text.
    std::string release();

  private:
    // Moves bytes from the front of those held to `text` until what is held may still begin a
    // start; answers the start when it is whole.
    Start settle(std::string& text);
    bool mayBegin() const;
    Start startOfHeld() const;

    std::string held_;
};

// The ZFILE subpacket: the name, NUL, then the length in decimal and optionally the
// modification time and mode in octal and more numbers, blank-separated, then NUL.
struct FileInfo {
    std::string name;
    bool hasLength = false;
    uint64_t length = 0;
    uint64_t modified = 0;  // seconds since 1970, 0 when not told
};
std::vector<uint8_t> encodeFileInfo(const FileInfo& info, unsigned filesLeft, uint64_t bytesLeft);
// False when the subpacket carries no name (nothing before the first NUL).
bool decodeFileInfo(const std::vector<uint8_t>& data, FileInfo& info);

// The text of a frame type for messages, e.g. "ZRPOS".
std::string typeName(uint8_t type);

}  // namespace Zmodem
