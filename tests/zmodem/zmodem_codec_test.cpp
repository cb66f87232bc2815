/*
 * Drives the ZMODEM codec in both directions: frames built by the encoder or written out as
 * literal line bytes go through the readers, and what comes out is compared with what went in.
 * Small helpers feed the readers in pieces, so a reader must keep its state between calls, and
 * they stop at the first result other than kMore. Headers come first, then subpackets, the file
 * information block, and last the spotter that finds a transfer's start inside console text. The
 * tests share nothing but constant strings; readers and escapers are made afresh in each test.
 */
#include "host/uartlink/zmodem/zmodem_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zmodem;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Gives 260 bytes: the 256 values in order, then two pairs in which a CR follows '@', which the
// ascending run does not contain.
std::vector<uint8_t> everyByte() {
    std::vector<uint8_t> data;
    for (unsigned byte = 0; byte < 256; ++byte) {
        data.push_back(static_cast<uint8_t>(byte));
    }
    data.push_back('@');
    data.push_back('\r');  // CR after '@', and with both 8th bits
    // 0xC0 and 0x8D are '@' and CR with the 8th bit set; a line that strips that bit sees the same
    // pair again.
    data.push_back(0xC0);
    data.push_back(0x8D);
    return data;
}

// Starts at kMore, so an empty input reads as an unfinished header.
struct Decoded {
    HeaderReader::Result result = HeaderReader::Result::kMore;
    Header header;
    Form form = Form::kHex;
    size_t used = 0;
};

// Feeds the bytes one at a time, as a line may deliver them.
Decoded decodeHeader(const std::vector<uint8_t>& bytes) {
    HeaderReader reader;
    Decoded decoded;
    for (size_t i = 0; i < bytes.size(); ++i) {
        size_t used = 0;
        decoded.result = reader.feed(&bytes[i], 1, used);
        // Each feed reports what it took of its own one byte, so the counts are added up.
        decoded.used += used;
        if (decoded.result != HeaderReader::Result::kMore) {
            break;
        }
    }
    // Read whatever the result was; the header and form mean something only when the result is
    // kHeader, so tests check that first.
    decoded.header = reader.header();
    decoded.form = reader.form();
    return decoded;
}

// A new Escaper for each header, so no byte sent earlier can affect how this one is escaped.
std::vector<uint8_t> binaryHeader(const Header& header, bool crc32) {
    Escaper escaper;
    std::vector<uint8_t> out;
    appendBinaryHeader(header, crc32, escaper, out);
    return out;
}

// The reader belongs to the caller, who looks at its data and end afterwards. `used` is how many
// bytes it took, which is less than the input when it stops early.
SubpacketReader::Result decodeSubpacket(const std::vector<uint8_t>& bytes, bool crc32,
                                        SubpacketReader& reader, size_t& used) {
    // The reset picks the CRC length and lets one reader serve again after a refused subpacket.
    reader.reset(crc32);
    size_t at = 0;
    SubpacketReader::Result result = SubpacketReader::Result::kMore;
    while (at < bytes.size() && result == SubpacketReader::Result::kMore) {
        // Reads of seven bytes let the cuts fall at varying places in the frame, such as inside
        // the data or the CRC.
        const size_t chunk = std::min<size_t>(7, bytes.size() - at);
        size_t taken = 0;
        result = reader.feed(bytes.data() + at, chunk, taken);
        // Moves on by what the reader took, not by the chunk. The loop ends only if a feed that
        // answers kMore takes at least one byte.
        at += taken;
    }
    used = at;
    return result;
}

}  // namespace

// The bytes lrzsz's sz and rz put on the line, as the cable shows them.
TEST(ZmodemCodec, HexHeadersAreTheBytesOnTheLine) {
    // After the stars, ZDLE and 'B' come 14 hex digits: two of type, eight of data, four of CRC.
    // ZDLE is written \030 because an octal escape stops after three digits, while \x18 would
    // swallow the 'B' as a hex digit.
    EXPECT_EQ(hexHeader(Header::at(kRqinit, 0)), bytesOf("**\030B00000000000000\r\x8a\x11"));
    // The digits split into 01, 00000023 and be50: the three capability bits make 0x23, and flag 0
    // travels as the last of the four data bytes.
    EXPECT_EQ(hexHeader(Header::flags(kRinit, kCanFdx | kCanOvio | kCanFc32)),
              bytesOf("**\030B0100000023be50\r\x8a\x11"));
    // ZFIN ends without the XON (0x11) that closes the other two.
    EXPECT_EQ(hexHeader(Header::at(kFin, 0)), bytesOf("**\030B0800000000022d\r\x8a"));
}

TEST(ZmodemCodec, HeadersOfEveryFormDecodeBack) {
    // The values are chosen for the escaping: 0x18 is ZDLE itself, four times over, and 0x11 and
    // 0x93 are XON and XOFF, the latter with its 8th bit set.
    const Header headers[] = {Header::at(kRpos, 0x12345678), Header::at(kData, 0x18181818),
                              Header::flags(kFile, kConvResume, kManageClobber, 0x11, 0x93),
                              Header::at(kEof, 0xFFFFFFFF)};
    for (const Header& header : headers) {
        const std::vector<uint8_t> forms[] = {hexHeader(header), binaryHeader(header, false),
                                              binaryHeader(header, true)};
        const Form expected[] = {Form::kHex, Form::kBin16, Form::kBin32};
        for (int i = 0; i < 3; ++i) {
            // The noise ends in a star followed by another byte, so a star alone must not make the
            // reader lose the real header after it.
            std::vector<uint8_t> line = bytesOf("noise\r\n*x");  // passed over
            line.insert(line.end(), forms[i].begin(), forms[i].end());
            const Decoded decoded = decodeHeader(line);
            ASSERT_EQ(decoded.result, HeaderReader::Result::kHeader) << i;
            EXPECT_EQ(decoded.header, header);
            EXPECT_EQ(decoded.form, expected[i]);
        }
    }
    // Positions and flags share the four data bytes; these lines pin that each reads back in its
    // own view.
    EXPECT_EQ(Header::at(kRpos, 0x12345678).position(), 0x12345678u);
    EXPECT_EQ(Header::flags(kFile, 3, 4).flag(0), 3);
    EXPECT_EQ(Header::flags(kFile, 3, 4).flag(1), 4);
}

// A flipped bit anywhere in a header's type, bytes or CRC leaves it refused, never taken as
// another header.
TEST(ZmodemCodec, AHeaderWithAFlippedBitIsRefused) {
    const Header header = Header::at(kRpos, 0x00012345);
    for (const bool crc32 : {false, true}) {
        const std::vector<uint8_t> good = binaryHeader(header, crc32);
        // Starts past the star, ZDLE and form letter, which the CRC does not cover.
        for (size_t at = 3; at < good.size(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                std::vector<uint8_t> spoiled = good;
                spoiled[at] ^= static_cast<uint8_t>(1 << bit);
                const Decoded decoded = decodeHeader(spoiled);
                // Asks for anything but kHeader, not for kBroken: a flip can turn a byte into a
                // control byte, as 0x01 with bit 4 flipped becomes 0x11, XON, and the reader may
                // then still be waiting for one more.
                EXPECT_NE(decoded.result, HeaderReader::Result::kHeader)
                    << "crc32 " << crc32 << " byte " << at << " bit " << bit;
            }
        }
    }
    std::vector<uint8_t> hex = hexHeader(header);
    // Index 6 is the first data digit, after four bytes of start and two digits of type. It is
    // swapped for another valid digit, so the CRC has to catch it.
    hex[6] = hex[6] == '0' ? '1' : '0';
    EXPECT_EQ(decodeHeader(hex).result, HeaderReader::Result::kBroken);
}

TEST(ZmodemCodec, FiveCansAbort) {
    EXPECT_EQ(decodeHeader(bytesOf("ab\x18\x18\x18\x18\x18")).result,
              HeaderReader::Result::kCancel);
    // The 'x' breaks the run: four CANs and then one do not add up to five.
    EXPECT_EQ(decodeHeader(bytesOf("\x18\x18\x18\x18x\x18")).result, HeaderReader::Result::kMore);
    SubpacketReader reader;
    size_t used = 0;
    // CAN and ZDLE are the same byte, so inside a subpacket the run has to be told from an escape
    // pair.
    EXPECT_EQ(decodeSubpacket(bytesOf("data\x18\x18\x18\x18\x18"), true, reader, used),
              SubpacketReader::Result::kCancel);
}

TEST(ZmodemCodec, EveryByteValueCrossesInASubpacket) {
    const std::vector<uint8_t> data = everyByte();
    for (const bool controls : {false, true}) {
        for (const bool crc32 : {false, true}) {
            Escaper escaper(controls);
            std::vector<uint8_t> line;
            appendSubpacket(data.data(), data.size(), kCrcQ, crc32, escaper, line);
            SubpacketReader reader;
            size_t used = 0;
            ASSERT_EQ(decodeSubpacket(line, crc32, reader, used), SubpacketReader::Result::kGood);
            // The reader must take the frame through its last CRC byte; a byte left over would be
            // read as the start of what follows.
            EXPECT_EQ(used, line.size());
            EXPECT_EQ(reader.data(), data);
            EXPECT_EQ(reader.end(), kCrcQ);
        }
    }
}

// Looks at the escaped bytes themselves, without a reader, for both settings of the escaper.
TEST(ZmodemCodec, EscapingLeavesNoByteTheLineMayEat) {
    const std::vector<uint8_t> data = everyByte();
    for (const bool controls : {false, true}) {
        Escaper escaper(controls);
        std::vector<uint8_t> line;
        escaper.put(data.data(), data.size(), line);
        uint8_t last = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            const uint8_t byte = line[i];
            if (byte == kDle) {
                // The second byte of a pair is not checked, and `last` is cleared because an
                // escaped byte does not count as a plain '@' before a CR.
                ++i;  // the escaped byte after it
                last = 0;
                continue;
            }
            // Compared without the 8th bit, so 0x91 and 0x93 count as XON and XOFF too.
            const uint8_t low = byte & 0x7F;
            EXPECT_TRUE(low != kXon && low != kXoff && low != kDle) << i;
            EXPECT_FALSE(low == '\r' && (last & 0x7F) == '@') << i;
            if (controls) {
                // Bits 0x60 are both clear in 0x00 to 0x1F and in 0x80 to 0x9F: 0x8D & 0x60 is 0,
                // so 0x8D has to be escaped here. The second half rules out 0x7F and 0xFF.
                EXPECT_TRUE((byte & 0x60) != 0 && low != 0x7F) << "control " << int(byte);
            }
            last = byte;
        }
    }
}

TEST(ZmodemCodec, ASpoiledSubpacketIsRefused) {
    const std::vector<uint8_t> data = everyByte();
    Escaper escaper;
    std::vector<uint8_t> line;
    appendSubpacket(data.data(), data.size(), kCrcG, true, escaper, line);
    SubpacketReader reader;
    size_t used = 0;
    // Spoils the first data byte, one further into the data, and one inside the CRC at the end.
    for (const size_t at : {size_t{0}, size_t{100}, line.size() - 2}) {
        std::vector<uint8_t> spoiled = line;
        spoiled[at] ^= 0x04;
        EXPECT_NE(decodeSubpacket(spoiled, true, reader, used), SubpacketReader::Result::kGood)
            << at;
    }
    // Taken with the other CRC, it fails too.
    EXPECT_EQ(decodeSubpacket(line, false, reader, used), SubpacketReader::Result::kBroken);
    // A ZDLE pair that means nothing.
    EXPECT_EQ(decodeSubpacket(bytesOf("ab\x18\x01"), true, reader, used),
              SubpacketReader::Result::kBroken);
}

TEST(ZmodemCodec, ASubpacketLongerThanTheLimitIsRefused) {
    // One byte over the limit, with a sound CRC, so the length alone is the reason to refuse. The
    // exact limit is accepted below.
    const std::vector<uint8_t> data(kMaxSubpacket + 1, 'x');
    Escaper escaper;
    std::vector<uint8_t> line;
    appendSubpacket(data.data(), data.size(), kCrcW, true, escaper, line);
    SubpacketReader reader;
    size_t used = 0;
    EXPECT_EQ(decodeSubpacket(line, true, reader, used), SubpacketReader::Result::kBroken);
    const std::vector<uint8_t> most(kMaxSubpacket, 'x');
    // appendSubpacket adds to the end of the buffer, so the refused frame must be cleared away
    // first.
    line.clear();
    appendSubpacket(most.data(), most.size(), kCrcW, true, escaper, line);
    EXPECT_EQ(decodeSubpacket(line, true, reader, used), SubpacketReader::Result::kGood);
}

// Raw XON and XOFF are flow control: a line may add them anywhere.
TEST(ZmodemCodec, FlowBytesInsideFramesArePassedOver) {
    const std::vector<uint8_t> data = bytesOf("hello");
    Escaper escaper;
    std::vector<uint8_t> line;
    appendSubpacket(data.data(), data.size(), kCrcE, false, escaper, line);
    line.insert(line.begin() + 2, kXoff);
    // The first insert has already moved the rest along by one, so index 6 lies between the 'o' of
    // "hello" and the ZDLE of the frame's end. The byte is 0x91, XON with its 8th bit set.
    line.insert(line.begin() + 6, kXon | 0x80);
    SubpacketReader reader;
    size_t used = 0;
    ASSERT_EQ(decodeSubpacket(line, false, reader, used), SubpacketReader::Result::kGood);
    EXPECT_EQ(reader.data(), data);
}

// A caller that waits for wanted() bytes would hang on a figure larger than what is still to come.
// The bound is checked before each byte and shrinks to 1 at the last one.
TEST(ZmodemCodec, WantedNeverAsksForMoreThanTheRestOfTheFrame) {
    const std::vector<uint8_t> header = binaryHeader(Header::at(kData, 5), false);
    HeaderReader headers;
    for (size_t i = 0; i < header.size(); ++i) {
        EXPECT_LE(headers.wanted(), header.size() - i) << i;
        size_t used = 0;
        headers.feed(&header[i], 1, used);
    }
    const std::vector<uint8_t> data = bytesOf("abc");
    Escaper escaper;
    std::vector<uint8_t> line;
    appendSubpacket(data.data(), data.size(), kCrcE, true, escaper, line);
    SubpacketReader reader;
    // Must match the CRC-32 the line was built with, or the reader would expect a frame of another
    // length.
    reader.reset(true);
    for (size_t i = 0; i < line.size(); ++i) {
        EXPECT_LE(reader.wanted(), line.size() - i) << i;
        size_t used = 0;
        reader.feed(&line[i], 1, used);
    }
}

TEST(ZmodemCodec, FileInfoFields) {
    FileInfo info;
    info.name = "a b.bin";
    info.length = 1048576;
    // An octal literal, since this field is written in octal: 342391 in decimal goes out as
    // "1234567", while the length goes out in decimal.
    info.modified = 01234567;
    const std::vector<uint8_t> encoded = encodeFileInfo(info, 2, 2000);
    // The length 40 is given because the text holds zero bytes: 7 for the name, 1 zero, 31 for the
    // fields, 1 zero. The literal is split so that "\0" and the digit after it do not join into
    // one octal escape.
    const std::string expected(
        "a b.bin\0"
        "1048576 1234567 100644 0 2 2000\0",
        40);
    EXPECT_EQ(std::string(encoded.begin(), encoded.end()), expected);
    FileInfo decoded;
    ASSERT_TRUE(decodeFileInfo(encoded, decoded));
    EXPECT_EQ(decoded.name, "a b.bin");
    EXPECT_TRUE(decoded.hasLength);
    EXPECT_EQ(decoded.length, 1048576u);
    EXPECT_EQ(decoded.modified, 01234567u);

    // In order: a name alone is enough and leaves the length unknown; a length of 23 digits is
    // held at UINT64_MAX instead of wrapping; a length may end with the data, without a space or
    // zero; an empty name is refused, and so is a name without its closing zero.
    const struct {
        std::string bytes;
        bool ok;
        bool hasLength;
        uint64_t length;
    } cases[] = {
        {std::string("x\0", 2), true, false, 0},
        {std::string("x\0"
                     "99999999999999999999999",
                     25),
         true, true, UINT64_MAX},
        {std::string("x\0"
                     "12",
                     4),
         true, true, 12},
        {std::string("\0"
                     "12",
                     3),
         false, false, 0},
        {"x", false, false, 0},
    };
    for (const auto& one : cases) {
        // Made anew for each case, so the length expected of a refused block is the default, not
        // one left from the case before.
        FileInfo got;
        EXPECT_EQ(decodeFileInfo(bytesOf(one.bytes), got), one.ok) << one.bytes;
        EXPECT_EQ(got.hasLength, one.hasLength) << one.bytes;
        EXPECT_EQ(got.length, one.length) << one.bytes;
    }
}

// sz -e sends its ZSINIT as a hex header with a subpacket after the line ends.
TEST(ZmodemCodec, ASubpacketMayFollowAHexHeadersLineEnds) {
    // The header's data ends in 40, the flag kTEscCtl. In the subpacket, ZDLE '@' is an escaped
    // zero byte ('@' ^ 0x40 is 0), and ZDLE 'k' ends the data before a two-byte CRC.
    const std::vector<uint8_t> line =
        bytesOf(std::string("**\030B02000000400c47\r\x8a\x11\x18@\x18k\xdd\xcd\x11", 27));
    HeaderReader headers;
    size_t used = 0;
    ASSERT_EQ(headers.feed(line.data(), line.size(), used), HeaderReader::Result::kHeader);
    EXPECT_EQ(headers.header(), Header::flags(kSinit, kTEscCtl));
    SubpacketReader reader(false);
    size_t taken = 0;
    // Goes on exactly where the header reader stopped. The data must come out as the single zero,
    // so none of the CR, LF or XON of the header's line end may slip into it.
    ASSERT_EQ(reader.feed(line.data() + used, line.size() - used, taken),
              SubpacketReader::Result::kGood);
    EXPECT_EQ(reader.data(), std::vector<uint8_t>{0});
    EXPECT_EQ(reader.end(), kCrcW);
}

// What the console's spotter makes of bytes received: the start it found, the text it passed
// on (everything it took, the start's bytes and what followed them aside).
struct Spotted {
    StartSpotter::Start start = StartSpotter::Start::kNone;
    std::string text;
};

// Feeds `bytes` in the reads `cuts` separate, then releases what is held (the line went quiet).
Spotted spot(const std::string& bytes, const std::vector<size_t>& cuts) {
    // The cuts must be in ascending order and within the text, as each read runs from the last cut
    // to the next. Two equal cuts give an empty read, which the spotter has to bear.
    StartSpotter spotter;
    Spotted spotted;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (const size_t end : ends) {
        const std::vector<uint8_t> read = bytesOf(bytes.substr(at, end - at));
        spotted.start = spotter.take(read.data(), read.size(), spotted.text);
        at = end;
        // Returns without a release: once a start is found, its bytes are not text, and the reads
        // after it are not fed.
        if (spotted.start != StartSpotter::Start::kNone) {
            return spotted;
        }
    }
    // Bytes that could still have become a start come out here; without this a half header at the
    // end would be missing from the text.
    spotted.text += spotter.release();
    return spotted;
}

// sz's ZRQINIT after its "rz\r", and rz's ZRINIT after its greeting, as lrzsz writes them.
const std::string kSzStart = "rz\r**\030B00000000000000\r\x8a\x11";
const std::string kRzStart = "rz waiting to receive.**\030B0100000023be50\r\x8a\x11";

TEST(ZmodemStartSpotter, FindsLrzszsStartsWhereverTheReadsCutThem) {
    const struct {
        const std::string& bytes;
        StartSpotter::Start start;
        const char* text;
    } starts[] = {{kSzStart, StartSpotter::Start::kSender, "rz\r"},
                  {kRzStart, StartSpotter::Start::kReceiver, "rz waiting to receive."}};
    for (const auto& wanted : starts) {
        for (size_t cut = 0; cut <= wanted.bytes.size(); ++cut) {
            // Begins at the first cut to keep the order, and steps by five to keep the number of
            // pairs small. For the 24 bytes of kSzStart, a first cut at 0 is paired with 0, 5, 10,
            // 15 and 20.
            for (size_t second = cut; second <= wanted.bytes.size(); second += 5) {
                const Spotted spotted = spot(wanted.bytes, {cut, second});
                EXPECT_EQ(spotted.start, wanted.start) << "cut at " << cut << ", " << second;
                EXPECT_EQ(spotted.text, wanted.text) << "cut at " << cut << ", " << second;
            }
        }
        std::vector<size_t> everyByte;
        for (size_t at = 1; at < wanted.bytes.size(); ++at) {
            everyByte.push_back(at);
        }
        // The hardest cutting: one byte to a read, so nothing can be recognised within a single
        // call.
        EXPECT_EQ(spot(wanted.bytes, everyByte).start, wanted.start);
    }
}

TEST(ZmodemStartSpotter, WhatOnlyLooksLikeAStartIsText) {
    const std::string texts[] = {
        "a*b ** c",                   // stars
        "**\030Bjunk",                // a header begun, then junk
        "**\030B00000000000001\r\n",  // ZRQINIT whose CRC fails
        "**\030B0100000023be51",      // ZRINIT whose CRC fails
        "**\030B0800000000022d\r\n",  // ZFIN: a whole header, of another kind
        "**\030B010000",              // cut short, then the line goes quiet
        "**\030A\x01\x02\x03",        // a binary header's start
        "*\030B00000000000000",       // one star
    };
    for (const std::string& text : texts) {
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            const Spotted spotted = spot(text, {cut});
            EXPECT_EQ(spotted.start, StartSpotter::Start::kNone) << text << " cut at " << cut;
            // The text must come back whole and in order. "**\030B010000" is a possible start to
            // its last byte, so what is held of it comes back through release().
            EXPECT_EQ(spotted.text, text) << "cut at " << cut;
        }
    }
}

TEST(ZmodemStartSpotter, AStartAfterWhatFailedIsFound) {
    // A third star, a spoiled header just before the real one, and the spotter used again after
    // a start.
    const std::string spoiled = "**\030B00000000000001";
    // substr(3) drops "rz\r", so three stars stand in a row: the first is text, and the other two
    // open the header.
    const Spotted afterStar = spot("*" + kSzStart.substr(3), {});
    EXPECT_EQ(afterStar.start, StartSpotter::Start::kSender);
    EXPECT_EQ(afterStar.text, "*");
    const Spotted afterSpoiled = spot(spoiled + kRzStart, {});
    EXPECT_EQ(afterSpoiled.start, StartSpotter::Start::kReceiver);
    // The failed header comes out as text ahead of the greeting, and giving it up must not cost
    // the spotter the start that follows.
    EXPECT_EQ(afterSpoiled.text, spoiled + "rz waiting to receive.");

    StartSpotter spotter;
    std::string text;
    const std::vector<uint8_t> twice = bytesOf(kSzStart + "more");
    // The same spotter is used for both calls, so it must be ready for a new start by itself after
    // finding one.
    EXPECT_EQ(spotter.take(twice.data(), twice.size(), text), StartSpotter::Start::kSender);
    const std::vector<uint8_t> rz = bytesOf(kRzStart);
    EXPECT_EQ(spotter.take(rz.data(), rz.size(), text), StartSpotter::Start::kReceiver);
    // take() adds to the text it is given, so both greetings are here; "more", which came after
    // the first start in the same read, is not passed on.
    EXPECT_EQ(text, "rz\rrz waiting to receive.");
}
