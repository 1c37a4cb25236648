// The CRC-16 byte step against the bit-serial definition, and the CRC of an
// image as a stream that chunk boundaries do not affect.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/image_check.h"
#include "support/image_bytes.h"

namespace {

// Works on the reflected register: the byte is XORed into the low eight bits, then each of eight
// steps shifts right and XORs in 0x8408 when the bit shifted out was 1. From register 0 and byte
// 01h the value goes 8408h, 4204h, 2102h, 1081h, 8C48h, 4624h, 2312h and ends at 1189h.
std::uint16_t bitSerialStep(std::uint16_t crc, std::uint8_t byte) {
    unsigned value = crc ^ byte;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0x8408 : value >> 1;
    return static_cast<std::uint16_t>(value);
}

// The chunks point into `bytes` and copy nothing, so the vector must outlive them. The sizes
// repeat in turn and the last chunk is cut to what is left: 10 bytes with sizes {3, 4} give 3, 4
// and 3. At least one size must be above zero or the loop makes no progress, and none may exceed
// 65535, since the count is narrowed to 16 bits.
std::vector<vup::ImageChunk> splitInto(const std::vector<std::uint8_t>& bytes,
                                       const std::vector<std::uint32_t>& sizes) {
    std::vector<vup::ImageChunk> chunks;
    std::size_t offset = 0;
    for (std::size_t index = 0; offset < bytes.size(); ++index) {
        const std::size_t size = std::min<std::size_t>(sizes[index % sizes.size()], bytes.size() - offset);
        chunks.push_back({bytes.data() + offset, static_cast<std::uint16_t>(size)});
        offset += size;
    }
    return chunks;
}

TEST(Crc16Update, EqualsTheBitSerialDefinitionForEveryRegisterAndByte) {
    std::uint64_t mismatches = 0;
    std::string first;
    // Both counters are 32 bits wide so that they can pass FFFFh and FFh; at the width of the
    // values they stand for they would wrap to 0 and the loops would not end.
    for (std::uint32_t crc = 0; crc <= 0xFFFF; ++crc) {
        for (std::uint32_t byte = 0; byte <= 0xFF; ++byte) {
            vup::crcRegister = static_cast<std::uint16_t>(crc);
            vup::crc16Update(static_cast<std::uint8_t>(byte));
            const std::uint16_t wanted =
                bitSerialStep(static_cast<std::uint16_t>(crc), static_cast<std::uint8_t>(byte));
            // The increment runs only on a mismatch, so all of them are counted but only the first
            // is put into words.
            if (vup::crcRegister != wanted && mismatches++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "register %04X, byte %02X: %04X, wanted %04X", crc, byte,
                              vup::crcRegister, wanted);
                first = text;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first: " << first;
}

TEST(ImageCrc, CheckValueAndNoBytes) {
    const std::string digits = "123456789";
    const vup::ImageChunk digitChunk{reinterpret_cast<const std::uint8_t*>(digits.data()), 9};
    const vup::ImageChunk emptyChunk{reinterpret_cast<const std::uint8_t*>(digits.data()), 0};

    vup::crcRegister = 0x1234;  // whatever an earlier walk left behind
    EXPECT_EQ(vup::imageCrc(vup::Image{&digitChunk, 1}), 0x6F91);
    EXPECT_EQ(vup::crcRegister, 0x6F91);

    // With no data the result is the starting value FFFFh, both for no chunks at all and for one
    // chunk that holds no bytes.
    EXPECT_EQ(vup::imageCrc(vup::Image{nullptr, 0}), 0xFFFF);
    EXPECT_EQ(vup::imageCrc(vup::Image{&emptyChunk, 1}), 0xFFFF);

    // Stepping by hand, the caller has to load the starting value first; imageCrc does that
    // itself, as the stale 1234h above shows.
    vup::crcRegister = 0xFFFF;
    for (char digit : digits) vup::crc16Update(static_cast<std::uint8_t>(digit));
    EXPECT_EQ(vup::crcRegister, 0x6F91);
}

TEST(ImageCrc, DoesNotDependOnWhereTheChunkBoundariesFall) {
    const std::vector<std::uint8_t> stream = vup::test::imageBytes(vup::modemCodeImage);
    // The reference comes from the bit-serial step, so it stays independent of the code under
    // test.
    std::uint16_t reference = 0xFFFF;
    for (std::uint8_t byte : stream) reference = bitSerialStep(reference, byte);
    EXPECT_EQ(reference, vup::expectedModemCodeCrc);

    const struct {
        const char* name;
        std::vector<std::uint32_t> sizes;  // repeated until the stream is used up
    } splits[] = {
        {"the chunk table's counts", {59950, 60005, 60005, 60005, 60005, 19944}},
        {"largest chunks", {65535}},
        {"one byte each", {1}},
        {"uneven sizes", {1, 2, 3, 5, 8, 13, 21, 34, 4093}},
    };
    for (const auto& split : splits) {
        const std::vector<vup::ImageChunk> chunks = splitInto(stream, split.sizes);
        EXPECT_EQ(vup::imageCrc(vup::Image{chunks.data(), static_cast<int>(chunks.size())}), reference) << split.name;
    }
}

}  // namespace
