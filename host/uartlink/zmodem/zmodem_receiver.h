// The receiving end of ZMODEM: offers what it takes (ZRINIT: full duplex, overlapped I/O,
// CRC-32), takes each offered file (ZFILE) under a safe name through ReceivedFiles, answers
// with the position to send from (ZRPOS), stores the data subpackets in order and answers
// those that ask (ZACK). A broken subpacket or silence brings a ZRPOS of the position held,
// and everything up to the next header is passed over. A file that stands in the folder is
// skipped (ZSKIP) unless it may be overwritten; a sender that asks for crash recovery
// (ZCRESUM) of a file whose part file an earlier receive left gets asked for the CRC-32 of
// that part's length (ZCRC), and the data go on from there when it matches. Commands the
// sender asks to run (ZCOMMAND) are refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/uartlink/received_files.h"
#include "host/uartlink/zmodem/zmodem_line.h"

// What became of a file offered.
struct ZmodemReceived {
    std::string name;      // checked, UTF-8
    bool skipped = false;  // it stands in the folder (no -overwrite)
    uint64_t size = 0;
    uint64_t from = 0;  // the bytes a part file held and the sender's CRC confirmed
};

class ZmodemReceiver {
  public:
    // `escapeAll`: every control character escaped both ways (ESCCTL).
    ZmodemReceiver(ZmodemLine& line, const ZmodemTiming& timing, bool escapeAll,
                   ZmodemWatch watch = {});

    // Receives files until the sender's ZFIN; answers what became of each. Throws ToolFailure:
    // image for a refused name or a file that cannot be written, cancelled when the sender
    // aborts, target when it stops or breaks the protocol.
    std::vector<ZmodemReceived> receiveFiles(ReceivedFiles& store);

    const ZmodemCounts& counts() const { return counts_; }
    // The commands the sender asked to run, refused.
    const std::vector<std::string>& refusedCommands() const { return commands_; }
    // What the sender used, for the verdict line.
    std::string describe() const;

  private:
    enum class Step { kGoOn, kDone };

    void offer();
    Step take(const Zmodem::Header& header, ReceivedFiles& store);
    bool readFrameData(std::vector<uint8_t>& data);
    bool crc32After() const { return line_.lastForm() == Zmodem::Form::kBin32; }
    void takeFile(const Zmodem::Header& header, ReceivedFiles& store);
    uint64_t resumable(const std::string& name, const Zmodem::Header& header,
                       const ReceivedFiles& store);
    void receiveData(ReceivedFiles& store);
    bool receiveFrame(ReceivedFiles& store);
    void refuseCommand();
    void sendPosition();
    void watchGiveUp(const std::string& what) const;

    ZmodemLine& line_;
    ZmodemTiming timing_;
    bool escapeAll_;
    ZmodemWatch watch_;
    Zmodem::SubpacketReader reader_;
    bool crc32_ = false;  // the sender's frames carry CRC-32
    // The file under way.
    ZmodemReceived file_;
    Zmodem::FileInfo info_;
    uint64_t position_ = 0;
    LineIo::Clock::time_point lastProgress_;
    std::vector<ZmodemReceived> files_;
    std::vector<std::string> commands_;
    ZmodemCounts counts_;
};
