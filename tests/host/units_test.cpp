// uartlink's own units that need no port: the frame protocol, the image digest, the port
// option, the trace sink's dump and the progress display; and the frame protocol's client on a
// port that fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/utils.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/frame/image_digest.h"
#include "host/uartlink/frame/link_protocol.h"
#include "host/uartlink/frame/target_client.h"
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

TEST(Progress, TerminalBarIsRedrawnInPlaceAndEndsItsLine) {
    CapturedStream out;
    Progress progress(out.file(), 200, true);
    progress.show(0);
    progress.show(1);  // still 0 %: not redrawn
    progress.show(100);
    progress.show(200);
    progress.finish();
    const std::string empty(40, '.');
    const std::string half = std::string(20, '#') + std::string(20, '.');
    const std::string full(40, '#');
    EXPECT_EQ(out.text(), "\rloading [" + empty + "]   0% 0 of 200 bytes" + "\rloading [" + half +
                              "]  50% 100 of 200 bytes" + "\rloading [" + full +
                              "] 100% 200 of 200 bytes\n");
}

TEST(Progress, EmptyImageIsAtOnceComplete) {
    CapturedStream out;
    Progress progress(out.file(), 0, false);
    progress.show(0);
    EXPECT_EQ(out.text(), "loading: 100% (0 of 0 bytes)\n");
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
