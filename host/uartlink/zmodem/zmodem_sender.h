// The sending end of ZMODEM: asks for the receiver's capabilities (ZRQINIT, ZRINIT), offers
// each file (ZFILE), streams its data from the position the receiver names (ZRPOS), and ends
// with ZFIN and "OO".
//
// Streaming: to a receiver that takes data while it writes (full duplex, overlapped I/O) and
// offers no buffer size, the data go as ZCRCG subpackets with a ZCRCQ now and then; to one
// that offers a buffer size, ZCRCQ windows no larger than its buffer; to one that offers
// neither, each subpacket ends with ZCRCW and waits for its ZACK. The ZACKs of the ZCRCQs are
// read only once the data in flight have filled the window, when they have long come; a ZRPOS
// among them sends the data again from its position, in shorter subpackets and a smaller
// window, which grow again while the line stays clean.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/uartlink/zmodem/zmodem_line.h"

struct ZmodemFile {
    std::string name;  // as announced
    std::vector<uint8_t> bytes;
    uint64_t modified = 0;  // seconds since 1970, 0 when unknown
};

// What became of a file sent.
struct ZmodemSent {
    bool skipped = false;  // the receiver did not want it (ZSKIP)
    uint64_t from = 0;     // the position the receiver asked for first (resume)
};

struct ZmodemSendOptions {
    bool escapeAll = false;  // every control character escaped, and asked so of the receiver
    bool resume = false;     // asks the receiver to go on from what it holds (ZCRESUM)
};

class ZmodemSender {
  public:
    ZmodemSender(ZmodemLine& line, const ZmodemTiming& timing, ZmodemSendOptions options,
                 ZmodemWatch watch = {});

    // Sends the files; answers what became of each. Throws ToolFailure: cancelled when the
    // receiver aborts, target when it stops answering or breaks the protocol.
    std::vector<ZmodemSent> sendFiles(const std::vector<ZmodemFile>& files);

    const ZmodemCounts& counts() const { return counts_; }
    // What the receiver offered, for the verdict line.
    std::string describe() const;

  private:
    enum class Answer { kGoOn, kRestart, kSkip };

    void awaitReceiver();
    void offerEscaping();
    ZmodemSent sendFile(const ZmodemFile& file, unsigned filesLeft, uint64_t bytesLeft);
    bool sendData(const ZmodemFile& file, uint64_t from);
    Answer takeAnswer(const Zmodem::Header& answer, const ZmodemFile& file);
    Answer awaitWindow(const ZmodemFile& file, uint64_t window);
    void finish();
    void write(const std::vector<uint8_t>& bytes);
    void heard();
    void sendBinary(const Zmodem::Header& header);
    void sendBinary(const Zmodem::Header& header, const std::vector<uint8_t>& data);
    void answerCrc(const Zmodem::Header& request, const ZmodemFile& file);
    Zmodem::Header await(const std::string& what, const std::function<void()>& ask,
                         const std::function<bool(const Zmodem::Header&)>& wanted);
    [[noreturn]] void refusedBy(const Zmodem::Header& header, const std::string& what) const;
    [[noreturn]] void gaveUp(const std::string& what) const;

    ZmodemLine& line_;
    ZmodemTiming timing_;
    ZmodemSendOptions options_;
    ZmodemWatch watch_;
    uint8_t capabilities_ = 0;
    uint32_t bufferSize_ = 0;
    bool crc32_ = false;
    Zmodem::Escaper escaper_;
    // The data under way.
    uint64_t position_ = 0;  // the next byte to send
    uint64_t acked_ = 0;     // the receiver holds everything before it
    size_t subpacket_ = 1024;
    unsigned cleanWindows_ = 0;
    size_t unanswered_ = 0;  // bytes written since the receiver's last frame
    bool probing_ = false;   // after a silence: one subpacket, then its ZACK
    LineIo::Clock::time_point lastAnswer_;
    ZmodemCounts counts_;
};
