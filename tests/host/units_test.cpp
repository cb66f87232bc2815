// uartlink's own units that need no port: the frame protocol, the image digest, the port
// option, the trace sink's dump and the progress display; the frame protocol's client on a port
// that fails, and LineIo's deadline on ports that hand over scripted pieces or never stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/utils.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/frame/image_digest.h"
#include "host/uartlink/frame/link_protocol.h"
#include "host/uartlink/frame/target_client.h"
#include "host/uartlink/line_io.h"
#include "host/uartlink/port_setup.h"
#include "host/uartlink/progress.h"
#include "host/uartlink/trace_sink.h"
#include "tests/support/bare_port.h"

using namespace LinkProtocol;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Everything written to a temporary stream, read back.
class CapturedStream {
  public:
    CapturedStream() : file_(std::tmpfile()) {}
    ~CapturedStream() { std::fclose(file_); }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string content;
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
            content.push_back(static_cast<char>(c));
        }
        return content;
    }

  private:
    std::FILE* file_;
};

}  // namespace

TEST(LinkProtocol, FrameRoundTripsWithItsLengthLittleEndian) {
    const Frame sent{kData, 7, std::vector<uint8_t>(kMaxData, 0x5A)};
    const std::vector<uint8_t> bytes = encode(sent);
    ASSERT_EQ(bytes.size(), kMaxFrameSize);
    EXPECT_EQ(bytes[0], kStartByte);
    EXPECT_EQ(bytes[3], 0x00);  // 256 = 0x0100
    EXPECT_EQ(bytes[4], 0x01);
    Frame received;
    ASSERT_TRUE(decode(bytes, received));
    EXPECT_EQ(received.type, kData);
    EXPECT_EQ(received.sequence, 7);
    EXPECT_EQ(received.data, sent.data);
}

TEST(LinkProtocol, FrameWithoutDataCarriesTheCrcOfItsHeader) {
    const std::vector<uint8_t> bytes = encode(Frame{kPing, 0, {}});
    // Crc over 'P', 0, 0, 0.
    std::vector<uint8_t> content = {kPing, 0, 0, 0};
    EXPECT_EQ(bytes, (std::vector<uint8_t>{kStartByte, kPing, 0, 0, 0, Crc(content.data(), 4)}));
    Frame received;
    EXPECT_TRUE(decode(bytes, received));
    EXPECT_TRUE(received.data.empty());
}

// A single flipped bit anywhere after the start byte fails the frame: in the type, the
// sequence, the length, the data or the CRC.
TEST(LinkProtocol, AnyFlippedBitFailsTheFrame) {
    const std::vector<uint8_t> good = encode(Frame{kData, 3, bytesOf("firmware")});
    for (size_t index = 1; index < good.size(); ++index) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<uint8_t> bad = good;
            bad[index] ^= static_cast<uint8_t>(1 << bit);
            Frame frame;
            EXPECT_FALSE(decode(bad, frame)) << "byte " << index << " bit " << bit;
        }
    }
}

TEST(LinkProtocol, HeadersThatStartNoFrameAreRefused) {
    struct Case {
        std::vector<uint8_t> header;
        bool accepted;
    };
    const Case cases[] = {
        {{kStartByte, kData, 1, 0x00, 0x01}, true},   // 256 bytes: the most
        {{kStartByte, kData, 1, 0x01, 0x01}, false},  // 257 bytes
        {{kStartByte, kData, 1, 0xFF, 0xFF}, false},
        {{0x5A, kData, 1, 0x10, 0x00}, false},  // wrong start byte
    };
    for (const Case& c : cases) {
        Header header;
        EXPECT_EQ(parseHeader(c.header.data(), header), c.accepted);
    }
}

TEST(LinkProtocol, FramesOfTheWrongSizeAreRefused) {
    const std::vector<uint8_t> good = encode(Frame{kData, 1, bytesOf("abc")});
    for (size_t size : {size_t{0}, size_t{1}, kHeaderSize, good.size() - 1}) {
        Frame frame;
        EXPECT_FALSE(decode(std::vector<uint8_t>(good.begin(), good.begin() + size), frame));
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    Frame frame;
    EXPECT_FALSE(decode(longer, frame));
}

TEST(ImageDigest, CrcsMatchTheirPublishedCheckValues) {
    const std::vector<uint8_t> digits = bytesOf("123456789");
    ImageDigest digest;
    digest.add(digits.data(), digits.size());
    EXPECT_EQ(digest.length(), 9u);
    EXPECT_EQ(digest.crc8(), 0xB4);  // CRC-8 as Crc computes it
    EXPECT_EQ(digest.crc32(), 0xCBF43926u);
}

TEST(ImageDigest, PiecesGiveTheDigestOfTheWhole) {
    std::vector<uint8_t> image(70000);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    }
    ImageDigest whole;
    whole.add(image.data(), image.size());
    ImageDigest pieces;
    for (size_t offset = 0; offset < image.size(); offset += kMaxData) {
        pieces.add(image.data() + offset, std::min(kMaxData, image.size() - offset));
    }
    EXPECT_EQ(pieces, whole);
    // Within Crc's reach the register carried across pieces gives Crc's own answer.
    ImageDigest first;
    first.add(image.data(), 1000);
    EXPECT_EQ(first.crc8(), Crc(image.data(), 1000));
}

TEST(ImageDigest, EncodedDigestRoundTripsAndOneByteChangesIt) {
    const std::vector<uint8_t> data = bytesOf("the image");
    ImageDigest digest;
    digest.add(data.data(), data.size());
    ImageDigest decoded;
    ASSERT_TRUE(ImageDigest::decode(digest.encode(), decoded));
    EXPECT_EQ(decoded, digest);

    std::vector<uint8_t> changed = data;
    changed[4] ^= 0x80;
    ImageDigest other;
    other.add(changed.data(), changed.size());
    EXPECT_NE(other, digest);

    EXPECT_FALSE(ImageDigest::decode(std::vector<uint8_t>(8), decoded));
    EXPECT_FALSE(ImageDigest::decode(std::vector<uint8_t>(10), decoded));
}

// Each field alone tells two digests apart; the CRC-32 included, which catches the wrong copies
// whose length and CRC-8 agree.
TEST(ImageDigest, DigestsDifferingInOneFieldAreUnequal) {
    const std::vector<uint8_t> data = bytesOf("the image");
    ImageDigest digest;
    digest.add(data.data(), data.size());
    const std::vector<uint8_t> encoded = digest.encode();
    for (size_t field : {size_t{0}, size_t{4}, size_t{5}, size_t{8}}) {  // length, CRC-8, CRC-32
        std::vector<uint8_t> changed = encoded;
        changed[field] ^= 0x01;
        ImageDigest other;
        ASSERT_TRUE(ImageDigest::decode(changed, other));
        EXPECT_NE(other, digest) << "byte " << field;
    }
}

TEST(PortSpec, NameRateAndFrameAreSplit) {
    struct Case {
        const char* value;
        const char* name;
        const char* options;
        uint32_t baud;
        uint32_t dataBits;
        char parity;
        uint32_t stopBits;
    };
    const Case cases[] = {
        {"COM7", "COM7", "115200", 115200, 8, 'N', 1},
        {"COM7,115k", "COM7", "115k", 115200, 8, 'N', 1},
        {"COM7,115k,8N1", "COM7", "115k,8N1", 115200, 8, 'N', 1},
        {"com10,460.8K,7e2", "com10", "460.8K,7e2", 460800, 7, 'E', 2},
        {"COM3,1M,5O1", "COM3", "1M,5O1", 921600, 5, 'O', 1},
        {"COM3,9600", "COM3", "9600", 9600, 8, 'N', 1},
    };
    for (const Case& c : cases) {
        const PortSpec portSpec = parsePortSpec(c.value);
        EXPECT_EQ(portSpec.name, c.name) << c.value;
        EXPECT_EQ(portSpec.options, c.options) << c.value;
        EXPECT_EQ(portSpec.baud, c.baud) << c.value;
        EXPECT_EQ(portSpec.dataBits, c.dataBits) << c.value;
        EXPECT_EQ(portSpec.parity, static_cast<uint32_t>(c.parity)) << c.value;
        EXPECT_EQ(portSpec.stopBits, c.stopBits) << c.value;
    }
}

// Every standard rate from 1200 to 921600 in each way it may be written, and the spellings
// the option has always taken for the plug-in's three rates.
TEST(PortSpec, RatesAreTheStandardOnesInDigitsOrWithKOrM) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"1200", 1200},     {"1.2k", 1200},      {"2400", 2400},      {"2.4K", 2400},
        {"4800", 4800},     {"4.8k", 4800},      {"9600", 9600},      {"9.6k", 9600},
        {"19200", 19200},   {"19.2k", 19200},    {"38400", 38400},    {"38.4k", 38400},
        {"57600", 57600},   {"57.6k", 57600},    {"115200", 115200},  {"115.2k", 115200},
        {"115k", 115200},   {"115000", 115200},  {"230400", 230400},  {"230.4k", 230400},
        {"460800", 460800}, {"460.8k", 460800},  {"460k", 460800},    {"500k", 460800},
        {"500000", 460800}, {"921600", 921600},  {"921.6k", 921600},  {"1M", 921600},
        {"1m", 921600},     {"1000000", 921600}, {"0.9216M", 921600}, {"9600.000", 9600},
    };
    for (const auto& [rate, baud] : cases) {
        EXPECT_EQ(parsePortSpec(std::string("COM7,") + rate).baud, baud) << rate;
    }
}

TEST(PortSpec, MalformedValuesAreUsageErrors) {
    for (const char* value : {"",
                              ",115k",
                              "COM7,115k,9N1",
                              "COM7,115k,4N1",
                              "COM7,115k,8X1",
                              "COM7,115k,8N3",
                              "COM7,115k,8N1,more",
                              "COM7,115k,",
                              "COM7,,8N",
                              "COM7,",
                              "COM7,9601",
                              "COM7,600",
                              "COM7,1843200",
                              "COM7,2M",
                              "COM7,fast",
                              "COM7,9.6",
                              "COM7,9.65k",
                              "COM7,9600.5",
                              "COM7,9.6001k",
                              "COM7,.6k",
                              "COM7,9600k",
                              "COM7,0x2580",
                              "COM7,-9600",
                              "COM7,9600 ",
                              "COM7,115kk",
                              "COM7,99999999999999999999"}) {
        try {
            parsePortSpec(value);
            ADD_FAILURE() << "accepted " << value;
        } catch (const ToolFailure& failure) {
            EXPECT_EQ(failure.code(), kExitUsage) << value;
        }
    }
}

TEST(HexTraceSink, BytesAreDumpedSixteenALineUnderTheirPrefix) {
    CapturedStream out;
    HexTraceSink sink(out.file());
    std::vector<uint8_t> data(18);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(0xF0 + i);
    }
    sink.LogBytes("st:", data.data(), static_cast<uint32_t>(data.size()));
    sink.LogBytes("sr:", data.data(), 0);
    sink.LogMessage("s: set baudrate to 115200");
    EXPECT_EQ(out.text(),
              "st: f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff\n"
              "    00 01\n"
              "sr: (no bytes)\n"
              "s: set baudrate to 115200\n");
}

TEST(HexTraceSink, EmptyReadsInARowShowOnceThenAsACount) {
    CapturedStream out;
    {
        HexTraceSink sink(out.file());
        const uint8_t byte = 0x41;
        for (int i = 0; i < 5; ++i) {
            sink.LogBytes("sr:", &byte, 0);
        }
        sink.LogBytes("sr:", &byte, 1);
        sink.LogBytes("sr:", &byte, 0);
        sink.LogBytes("st:", &byte, 0);  // another prefix is no repeat
        sink.LogBytes("st:", &byte, 0);
        sink.LogMessage("s: set baudrate to 9600");
        sink.LogBytes("sr:", &byte, 0);
        sink.LogBytes("sr:", &byte, 0);
        sink.LogBytes("sr:", &byte, 0);
    }  // the count still due shows as the sink ends
    EXPECT_EQ(out.text(),
              "sr: (no bytes)\n"
              "sr: (no bytes) 4 times more\n"
              "sr: 41\n"
              "sr: (no bytes)\n"
              "st: (no bytes)\n"
              "st: (no bytes) 1 time more\n"
              "s: set baudrate to 9600\n"
              "sr: (no bytes)\n"
              "sr: (no bytes) 2 times more\n");
}

// A clock the test moves by hand.
class FakeClock {
  public:
    Progress::Clock clock() {
        return [this] { return now_; };
    }
    void advance(std::chrono::milliseconds step) { now_ += step; }

  private:
    std::chrono::steady_clock::time_point now_{};
};

TEST(Progress, PlainLinesComeAtEveryTenth) {
    CapturedStream out;
    Progress progress(out.file(), 1000, false);
    for (uint32_t done : {0u, 50u, 99u, 100u, 150u, 999u, 1000u}) {
        progress.show(done);
    }
    progress.finish();
    EXPECT_EQ(out.text(),
              "loading:   0% (0 of 1000 bytes)\n"
              "loading:  10% (100 of 1000 bytes)\n"
              "loading:  99% (999 of 1000 bytes)\n"
              "loading: 100% (1000 of 1000 bytes)\n");
}

// Plain lines of totals beyond 4 GiB, and of more bytes reported than the total.
TEST(Progress, PlainLinesCountIn64BitsAndStopAtTheTotal) {
    const uint64_t sixGiB = uint64_t{6} << 30;
    const struct {
        uint64_t total;
        std::vector<uint64_t> done;
        std::string lines;
    } cases[] = {
        {sixGiB,
         {0, sixGiB / 2, sixGiB},
         "loading:   0% (0 of 6442450944 bytes)\n"
         "loading:  50% (3221225472 of 6442450944 bytes)\n"
         "loading: 100% (6442450944 of 6442450944 bytes)\n"},
        {1000,
         {500, 1500, 2000},
         "loading:  50% (500 of 1000 bytes)\n"
         "loading: 100% (1000 of 1000 bytes)\n"},
        {UINT64_MAX,
         {UINT64_MAX / 2, UINT64_MAX},
         "loading:  50% (9223372036854775807 of "
         "18446744073709551615 bytes)\n"
         "loading: 100% (18446744073709551615 of "
         "18446744073709551615 bytes)\n"},
    };
    for (const auto& c : cases) {
        CapturedStream out;
        Progress progress(out.file(), c.total, false);
        for (uint64_t done : c.done) {
            progress.show(done);
        }
        progress.finish();
        EXPECT_EQ(out.text(), c.lines) << "total " << c.total;
    }
}

// No total (an empty image, an XMODEM file): the bytes, at the start and once more at the end.
TEST(Progress, PlainLinesWithoutATotalTellTheBytes) {
    CapturedStream empty;
    Progress nothing(empty.file(), 0, false);
    nothing.show(0);
    nothing.finish();
    EXPECT_EQ(empty.text(), "loading: 0 bytes\n");

    CapturedStream out;
    Progress progress(out.file(), 0, false, "receiving f.bin");
    for (uint64_t done : {0u, 128u, 1280u}) {
        progress.show(done);
    }
    progress.finish();
    EXPECT_EQ(out.text(), "receiving f.bin: 0 bytes\nreceiving f.bin: 1280 bytes\n");
}

// On a console: one line rewritten in place, with the rate since the start and the time the
// rest takes at that rate, drawn again when bytes came and 200 ms have passed since the last
// drawing; a shorter line blanks what the longer one left. Each case shows after
// each step (the clock moved on, then the bytes done) and ends with finish().
TEST(Progress, ConsoleLineShowsRateAndTimeLeft) {
    using std::chrono::milliseconds;
    struct Step {
        milliseconds later;
        uint64_t done;
    };
    const struct {
        const char* what;
        uint64_t total;
        std::vector<Step> steps;
        std::string text;
    } cases[] = {
        {"redrawn for new bytes in their time, clamped at the total",
         1048576,
         {{milliseconds(0), 0},
          {milliseconds(2000), 262144},    // 128 KiB/s; 768 KiB to go: 6 s
          {milliseconds(100), 264000},     // too soon: not drawn
          {milliseconds(1900), 264000},    // in time: drawn with the new rate
          {milliseconds(4000), 2000000}},  // beyond the total: at the total
         "\rloading   0% 0 of 1048576 bytes"
         "\rloading  25% 262144 of 1048576 bytes, 128.0 KiB/s, 0:06 left"
         "\rloading  25% 264000 of 1048576 bytes, 64.5 KiB/s, 0:12 left "
         "\rloading 100% 1048576 of 1048576 bytes, 128.0 KiB/s, 0:00 left\n"},
        {"bytes a second, hours left",
         10000000,
         {{milliseconds(0), 0}, {milliseconds(10000), 10000}},
         "\rloading   0% 0 of 10000000 bytes"
         "\rloading   0% 10000 of 10000000 bytes, 1000 B/s, 2:46:30 left\n"},
        {"exactly an hour left",
         3601000,
         {{milliseconds(0), 0}, {milliseconds(1000), 1000}},
         "\rloading   0% 0 of 3601000 bytes"
         "\rloading   0% 1000 of 3601000 bytes, 1000 B/s, 1:00:00 left\n"},
        {"MiB a second",
         6u << 20,
         {{milliseconds(0), 0}, {milliseconds(1000), 3u << 20}},
         "\rloading   0% 0 of 6291456 bytes"
         "\rloading  50% 3145728 of 6291456 bytes, 3.0 MiB/s, 0:01 left\n"},
        {"a total beyond 4 GiB",
         uint64_t{5} << 30,
         {{milliseconds(0), 0}, {milliseconds(8000), 1u << 20}},
         "\rloading   0% 0 of 5368709120 bytes"
         "\rloading   0% 1048576 of 5368709120 bytes, 128.0 KiB/s, 11:22:32 left\n"},
        {"a shorter line blanks the longer one's end",
         10000000,
         {{milliseconds(0), 0},
          {milliseconds(1000), 2777},   // an hour and a second to go
          {milliseconds(1000), 5556}},  // under an hour: two characters shorter
         "\rloading   0% 0 of 10000000 bytes"
         "\rloading   0% 2777 of 10000000 bytes, 2.7 KiB/s, 1:00:01 left"
         "\rloading   0% 5556 of 10000000 bytes, 2.7 KiB/s, 59:58 left  \n"},
        {"a new percentage waits for its time too; finish() draws the last",
         1000,
         {{milliseconds(0), 0}, {milliseconds(50), 500}, {milliseconds(50), 1000}},
         "\rloading   0% 0 of 1000 bytes"
         "\rloading 100% 1000 of 1000 bytes, 9.8 KiB/s, 0:00 left\n"},
        {"no total: the bytes and the rate; finish() draws what came too soon",
         0,
         {{milliseconds(0), 0}, {milliseconds(2000), 4096}, {milliseconds(100), 5120}},
         "\rloading 0 bytes"
         "\rloading 4096 bytes, 2.0 KiB/s"
         "\rloading 5120 bytes, 2.4 KiB/s\n"},
    };
    for (const auto& c : cases) {
        CapturedStream out;
        FakeClock time;
        Progress progress(out.file(), c.total, true, "loading", time.clock());
        for (const Step& step : c.steps) {
            time.advance(step.later);
            progress.show(step.done);
        }
        progress.finish();
        EXPECT_EQ(out.text(), c.text) << c.what;
    }
}

// A job that fails never finishes its progress: the console's line still ends, so that the
// failure starts a line of its own; plain lines are whole already.
TEST(Progress, AnUnfinishedConsoleLineEndsWithItsProgress) {
    for (bool console : {true, false}) {
        CapturedStream out;
        {
            Progress progress(out.file(), 1000, console);
            progress.show(0);
        }
        EXPECT_EQ(out.text(), console ? "\rloading   0% 0 of 1000 bytes\n"
                                      : "loading:   0% (0 of 1000 bytes)\n");
    }
}

// A port whose writes go out (or not) and whose reads fail, as when the adapter is pulled.
class FailingPort : public BarePort {
  public:
    explicit FailingPort(bool writes) : writes_(writes) {}
    bool Write(unsigned char const*, uint32_t size, unsigned int* sent) const override {
        *sent = writes_ ? size : 0;
        return writes_;
    }

  private:
    bool writes_;
};

TEST(TargetClient, AFailingPortEndsTheExchangeAtOnceAsTheLineGone) {
    for (bool writes : {false, true}) {
        FailingPort port(writes);
        TargetClient client(port, 500, 5);
        try {
            client.ping();
            ADD_FAILURE() << "no failure, writes " << writes;
        } catch (const ToolFailure& failure) {
            EXPECT_EQ(failure.code(), kExitLine) << writes;
            EXPECT_NE(std::string(failure.what()).find("the line is gone"), std::string::npos)
                << failure.what();
        }
        EXPECT_EQ(client.resends().total(), 0u) << "sent again on a failed port, writes " << writes;
    }
}

// A port whose reads hand over scripted pieces, each after its time; once they are used up,
// each read waits a read time-out and brings nothing.
class PiecesPort : public BarePort {
  public:
    struct Piece {
        int afterMs;
        std::string bytes;
    };
    explicit PiecesPort(std::vector<Piece> pieces) : pieces_(pieces.begin(), pieces.end()) {}
    bool Read(unsigned char* data, uint32_t size, unsigned int* received) const override {
        *received = 0;
        if (pieces_.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kReadTimeoutMs));
            return true;
        }
        Piece& piece = pieces_.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(piece.afterMs));
        piece.afterMs = 0;
        *received = static_cast<unsigned int>(std::min<size_t>(size, piece.bytes.size()));
        std::copy(piece.bytes.begin(), piece.bytes.begin() + *received, data);
        piece.bytes.erase(0, *received);
        if (piece.bytes.empty()) {
            pieces_.pop_front();
        }
        return true;
    }

    static constexpr int kReadTimeoutMs = 10;

  private:
    mutable std::deque<Piece> pieces_;
};

// Whatever a read brought is handed over, even when the read ended past the deadline; the
// receive waits for the deadline only while bytes are missing, and reads nothing once it has
// passed. What it did not read is there for the next receive.
TEST(LineIo, BytesThatCameByTheDeadlineAreHandedOver) {
    struct Case {
        const char* what;
        std::vector<PiecesPort::Piece> pieces;
        uint32_t size;
        int deadlineMs;  // from the call; negative: already passed
        std::string expected;
        std::string left;  // what the next receive gets
    } cases[] = {
        {"bytes in the read that ends past the deadline", {{60, "abc"}}, 10, 30, "abc", ""},
        {"pieces, then silence up to the deadline", {{5, "ab"}, {5, "cde"}}, 10, 100, "abcde", ""},
        {"a last piece just before the deadline", {{5, "ab"}, {40, "c"}}, 10, 50, "abc", ""},
        {"every byte long before the deadline", {{5, "ab"}, {5, "cd"}}, 4, 5000, "abcd", ""},
        {"more on the line than asked for", {{0, "abcdef"}}, 4, 5000, "abcd", "ef"},
        {"a deadline already passed: no read", {{0, "xy"}}, 10, -1, "", "xy"},
        {"nothing at all", {}, 4, 50, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PiecesPort port(c.pieces);
        LineIo line(port);
        std::vector<uint8_t> data(c.size, 0);
        const LineIo::Clock::time_point start = LineIo::Clock::now();
        const uint32_t got =
            line.receive(data.data(), c.size, start + std::chrono::milliseconds(c.deadlineMs));
        const auto elapsed = LineIo::Clock::now() - start;
        ASSERT_EQ(got, c.expected.size());
        EXPECT_EQ(std::string(data.begin(), data.begin() + got), c.expected);
        if (got < c.size) {
            EXPECT_GE(elapsed, std::chrono::milliseconds(c.deadlineMs)) << "ended early";
        } else {
            EXPECT_LT(elapsed, std::chrono::milliseconds(c.deadlineMs)) << "waited for nothing";
        }
        EXPECT_LT(elapsed, std::chrono::milliseconds(std::max(c.deadlineMs, 0) + 3000));
        std::vector<uint8_t> rest(16, 0);
        const uint32_t more = line.receive(rest.data(), 16, 400u);
        EXPECT_EQ(std::string(rest.begin(), rest.begin() + more), c.left);
    }
}

// A far end that never stops talking, as the plug-in's read meets it: a read call goes on
// while each of its waits (one read time-out) brings something, and here each brings a byte or
// two, so a call for n bytes lasts n byte times. Byte k (its value k mod 256) arrives k + 1 byte
// times after the start.
class TricklePort : public BarePort {
  public:
    TricklePort(int byteMs, uint32_t readTimeoutMs) : byteMs_(byteMs) { SetTimeout(readTimeoutMs); }
    bool Read(unsigned char* data, uint32_t size, unsigned int* received) const override {
        *received = 0;
        uint32_t delivered = 0;
        do {
            delivered = waitOnce(data + *received, size - *received);
            *received += delivered;
        } while (delivered != 0 && *received < size);
        return true;
    }

  private:
    using Clock = std::chrono::steady_clock;
    // One wait of the driver: `size` bytes as soon as they have come, or what came within the
    // read time-out.
    uint32_t waitOnce(unsigned char* data, uint32_t size) const {
        const Clock::time_point wholeAt = arrival(taken_ + size);
        const Clock::time_point timeout = Clock::now() + std::chrono::milliseconds(GetTimeout());
        std::this_thread::sleep_until(std::min(wholeAt, timeout));
        const uint64_t arrived = static_cast<uint64_t>((Clock::now() - start_) / byteTime());
        const uint32_t count = static_cast<uint32_t>(
            std::min<uint64_t>(size, arrived > taken_ ? arrived - taken_ : 0));
        for (uint32_t i = 0; i < count; ++i) {
            data[i] = static_cast<unsigned char>(taken_ + i);
        }
        taken_ += count;
        return count;
    }
    Clock::duration byteTime() const { return std::chrono::milliseconds(byteMs_); }
    Clock::time_point arrival(uint64_t bytes) const {
        return start_ + byteTime() * static_cast<Clock::rep>(bytes);
    }

    int byteMs_;
    Clock::time_point start_ = Clock::now();
    mutable uint64_t taken_ = 0;
};

// The deadline holds against a far end that keeps talking (a read call for all that is
// missing would last 400 byte times, 20 s); what arrived by it is handed over, and the bytes
// after it are the next read's, none lost.
TEST(LineIo, AFarEndThatKeepsTalkingHoldsNoReadPastItsDeadline) {
    constexpr int kByteMs = 50;
    constexpr uint32_t kReadTimeoutMs = 100;
    constexpr int kDeadlineMs = 1000;
    TricklePort port(kByteMs, kReadTimeoutMs);
    LineIo line(port);
    std::vector<uint8_t> data(400, 0);
    const LineIo::Clock::time_point start = LineIo::Clock::now();
    const uint32_t got =
        line.receive(data.data(), 400, start + std::chrono::milliseconds(kDeadlineMs));
    const auto elapsed = LineIo::Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(kDeadlineMs)) << "ended early";
    EXPECT_LT(elapsed, std::chrono::milliseconds(kDeadlineMs + kReadTimeoutMs + 400))
        << "the far end held the read open";
    EXPECT_GE(got, static_cast<uint32_t>(kDeadlineMs / kByteMs - 2)) << "bytes that came were left";
    for (uint32_t i = 0; i < got; ++i) {
        ASSERT_EQ(data[i], static_cast<uint8_t>(i)) << "at " << i;
    }
    uint8_t next = 0;
    ASSERT_TRUE(line.receiveByte(next, 1000u));
    EXPECT_EQ(next, static_cast<uint8_t>(got)) << "a byte was lost between two reads";
}

// A far end that has every byte ready: each read call hands over all it asks for, and the
// port records what each call asked for and the time-out it ran with.
class ReadyPort : public BarePort {
  public:
    struct Call {
        uint32_t bytes;
        uint32_t waitMs;
    };
    explicit ReadyPort(uint32_t readTimeoutMs) { SetTimeout(readTimeoutMs); }
    bool Read(unsigned char* data, uint32_t size, unsigned int* received) const override {
        calls.push_back({size, GetTimeout()});
        std::fill(data, data + size, 0x5A);
        *received = size;
        return true;
    }

    mutable std::vector<Call> calls;
};

// A count whose waits fit the time left goes in one read call, its waits shortened so that a
// far end trickling a byte a wait could not hold the call past the deadline; a lone byte keeps
// the job's read time-out; a count that not even 1 ms waits fit goes in calls as long as the
// time left allows.
TEST(LineIo, AReadAsksForAllThatIsMissingWhenItsWaitsFitTheTimeLeft) {
    struct Case {
        uint32_t size;
        uint32_t deadlineMs;
        uint32_t firstBytes;
        uint32_t firstWaitMs;
    };
    const Case cases[] = {
        {256, 600, 256, 2},  // a read-back (with 100 ms waits: 43 calls of 6 bytes)
        {1, 500, 1, 100},    // an answer byte
        {30, 2000, 30, 64},  // the longest power of two below the read time-out that fits
        {400, 200, 200, 1},  // 1 ms waits: no more bytes than milliseconds left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in " + std::to_string(c.deadlineMs) + " ms");
        ReadyPort port(100);
        LineIo line(port);
        std::vector<uint8_t> data(c.size, 0);
        EXPECT_EQ(line.receive(data.data(), c.size, c.deadlineMs), c.size);
        ASSERT_FALSE(port.calls.empty());
        const ReadyPort::Call first = port.calls.front();
        EXPECT_LE(first.bytes, c.firstBytes);
        EXPECT_GE(first.bytes, c.firstBytes * 9 / 10) << "the call asked for fewer than fit";
        EXPECT_EQ(first.waitMs, c.firstWaitMs);
        EXPECT_LE(uint64_t{first.bytes} * first.waitMs, c.deadlineMs);
        EXPECT_EQ(port.calls.size() == 1, c.firstBytes == c.size);
    }
}

// The interrupt check in force runs before every read call, so a long wait on a silent line
// ends within a read time-out of it; a watch that ends brings back the one before.
TEST(LineIo, TheInterruptCheckRunsBeforeEveryReadCall) {
    struct Stopped {};
    PiecesPort port({});
    LineIo line(port);
    uint8_t byte = 0;
    unsigned outerChecks = 0;
    LineIo::InterruptWatch outer(line, [&] { ++outerChecks; });
    {
        unsigned checks = 0;
        LineIo::InterruptWatch inner(line, [&] {
            if (++checks == 3) {
                throw Stopped{};
            }
        });
        const LineIo::Clock::time_point start = LineIo::Clock::now();
        EXPECT_THROW(line.receiveByte(byte, 5000u), Stopped);
        EXPECT_LT(LineIo::Clock::now() - start, std::chrono::milliseconds(1000));
        EXPECT_EQ(checks, 3u);
    }
    EXPECT_EQ(outerChecks, 0u);
    line.receiveByte(byte, 3 * PiecesPort::kReadTimeoutMs);
    EXPECT_GE(outerChecks, 1u) << "the watch before did not come back";
}
