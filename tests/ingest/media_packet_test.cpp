// The media packet over an allocator that places its blocks where a test wants them,
// so that the payload placement inside a block can be checked exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "captured_log.h"
#include "generic_multicast_media_packet.h"

using test_support::CapturedLog;
using ::testing::ElementsAre;

namespace {

// Hands out blocks that start blockOffset bytes past a 64-byte boundary, each from
// memory of its own that outlives the packet, and records every call.
class PlacingAllocator : public CyclicAllocator {
public:
    // The fill must differ from what a packet writes: the placement test's payload runs from 1 to
    // 100 and its back offsets from 1 to 32, so a byte that strays outside the payload and its
    // word shows up against 0xEE.
    static constexpr unsigned char kUntouched = 0xEE;

    explicit PlacingAllocator(std::size_t blockOffset = 0)
        : CyclicAllocator(64), m_blockOffset(blockOffset) {}

    // The call is recorded before it can be refused, so a refused request appears in events but
    // gets no entry in blocks. Block numbers therefore count the requests that were granted.
    void* allocate(unsigned long size) override {
        events.push_back("allocate " + std::to_string(size));
        if (refusing) {
            return nullptr;
        }
        // aligned_alloc wants a size that is a multiple of the alignment, so offset and size are
        // rounded up together: 24 + 172 = 196 becomes 256.
        const std::size_t total = (m_blockOffset + size + 63) / 64 * 64;
        m_memory.emplace_back(static_cast<unsigned char*>(std::aligned_alloc(64, total)));
        unsigned char* block = m_memory.back().get() + m_blockOffset;
        std::memset(block, kUntouched, size);
        blocks.push_back(block);
        return block;
    }

    // Matches the exact start that allocate returned, so passing the payload address instead of
    // the block start is recorded as foreign. Nothing is freed here, which keeps addresses
    // distinct and makes a second release of the same block show up as a second event.
    void release(void* block) override {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i] == block) {
                events.push_back("release block " + std::to_string(i));
                return;
            }
        }
        events.push_back("release of a foreign address");
    }

    bool refusing = false;
    std::vector<std::string> events;
    std::vector<unsigned char*> blocks;

private:
    struct Free {
        // Memory from aligned_alloc has to go back through free; the default delete[] would be
        // undefined behaviour.
        void operator()(unsigned char* memory) const { std::free(memory); }
    };
    std::size_t m_blockOffset;
    // Growing this vector moves the owning pointers, not the memory, so the addresses in blocks
    // stay valid until the allocator is destroyed. Tests declare the allocator before the packet,
    // so that the packet's last release still finds it alive.
    std::vector<std::unique_ptr<unsigned char, Free>> m_memory;
};

// Values wrap after 255: 60 bytes from 200 run 200 to 255 and then 0 to 3.
std::vector<std::uint8_t> bytesCounting(std::size_t size, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Owns the packet through its host reference: the last release deletes it.
struct PacketRelease {
    void operator()(GenericMulticastMediaPacket* packet) const { packet->releaseRef(); }
};
using OwnedPacket = std::unique_ptr<GenericMulticastMediaPacket, PacketRelease>;

OwnedPacket makePacket(CyclicAllocator* allocator) {
    return OwnedPacket(new GenericMulticastMediaPacket(allocator));
}

// Copies the payload, so the result survives a later setData. A packet without payload gives a
// null pointer and size 0, hence an empty vector.
std::vector<std::uint8_t> payloadOf(const GenericMulticastMediaPacket& packet) {
    const auto* data = static_cast<const std::uint8_t*>(packet.data());
    return std::vector<std::uint8_t>(data, data + packet.dataSize());
}

TEST(MediaPacket, StartsEmptyWithTheHostsDefaults) {
    PlacingAllocator allocator;
    const OwnedPacket packet = makePacket(&allocator);
    EXPECT_EQ(packet->timestamp(), 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(packet->type(), ulocip::DATA_PACKET_OTHER);
    EXPECT_EQ(packet->data(), nullptr);
    EXPECT_EQ(packet->dataSize(), 0u);
    EXPECT_EQ(packet->channelNumber(), 0u);
    EXPECT_EQ(packet->codecType(), ulocip::CODEC_NONE);
    EXPECT_EQ(packet->flags(), 0u);
    EXPECT_EQ(packet->cSeq(), 0u);
    EXPECT_EQ(packet->extradataSize(), 0);
    // Extradata of size 0 is still a readable pointer to a terminator, not null; the assertion
    // guards the dereference that follows.
    ASSERT_NE(packet->extradata(), nullptr);
    EXPECT_EQ(*static_cast<const char*>(packet->extradata()), '\0');
    EXPECT_TRUE(allocator.events.empty());
}

TEST(MediaPacket, AnswersItsThreeInterfacesAndCountsEachAnswer) {
    PlacingAllocator allocator;
    OwnedPacket packet = makePacket(&allocator);
    packet->setData(bytesCounting(10, 0).data(), 10);
    for (const ulopl::ULO_GUID& id :
         {ulocip::IID_MediaDataPacket, ulocip::IID_MediaDataPacket2, ulopl::IID_PluginInterface}) {
        EXPECT_EQ(packet->queryInterface(id), packet.get());
    }
    // An unknown id must not take a reference either: one too many would keep the packet alive
    // past the reset below, and its block would not come back.
    EXPECT_EQ(packet->queryInterface(ulocip::IID_StreamReader), nullptr);
    // Three references taken by the answers, one held by the test.
    for (int i = 0; i < 3; ++i) {
        packet->releaseRef();
    }
    // The count went from 1 to 4 and is back at 1, so the block is still held. Had an answer not
    // been counted, the loop would already have deleted the packet.
    EXPECT_THAT(allocator.events, ElementsAre("allocate 82"));
    packet.reset();
    EXPECT_THAT(allocator.events, ElementsAre("allocate 82", "release block 0"));
}

struct PlacementCase {
    std::size_t blockOffset;    // block start past a 64-byte boundary
    std::size_t payloadOffset;  // payload start past the block start
};

class MediaPacketPlacement : public ::testing::TestWithParam<PlacementCase> {};

// The payload starts at 8 + 32 - (B + 8) mod 32 past a block at address B. For B = 3 that is 8 +
// 32 - 11 = 29, and 3 + 29 = 32 is aligned.
TEST_P(MediaPacketPlacement, AlignsThePayloadBehindItsBackOffsetWord) {
    const PlacementCase placement = GetParam();
    PlacingAllocator allocator(placement.blockOffset);
    const OwnedPacket packet = makePacket(&allocator);
    const std::vector<std::uint8_t> bytes = bytesCounting(100, 1);
    packet->setData(bytes.data(), 100);

    // The request is the payload plus 72 bytes wherever the block lands: 8 for the word, up to 32
    // of padding and at least 32 of tail.
    ASSERT_THAT(allocator.events, ElementsAre("allocate 172"));
    const unsigned char* block = allocator.blocks[0];
    const auto* data = static_cast<const unsigned char*>(packet->data());
    EXPECT_EQ(data - block, std::ptrdiff_t(placement.payloadOffset));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 32, 0u);
    std::uint64_t backOffset = 0;
    std::memcpy(&backOffset, data - 8, sizeof backOffset);
    // The word holds its own distance from the block start, which leads back to the address to
    // release. With payload offset 40 it sits at block + 32 and holds 32.
    EXPECT_EQ(backOffset, placement.payloadOffset - 8);
    EXPECT_EQ(payloadOf(*packet), bytes);
    EXPECT_EQ(packet->dataSize(), 100u);
    // Lead-in before the word and tail behind the payload stay as the allocator left them.
    for (const unsigned char* byte = block; byte < data - 8; ++byte) {
        EXPECT_EQ(*byte, PlacingAllocator::kUntouched);
    }
    const unsigned char* tail = data + 100;
    // The tail is 72 minus the payload offset: exactly 32 at the largest offset, 40, and 63 at
    // offset 9.
    EXPECT_GE(block + 172 - tail, 32);
    for (const unsigned char* byte = tail; byte < block + 172; ++byte) {
        EXPECT_EQ(*byte, PlacingAllocator::kUntouched);
    }
}

// Offsets 24 and 23 are the extremes: an already aligned position still gets a full 32 bytes of
// padding, never 0, and the smallest padding is 1.
INSTANTIATE_TEST_SUITE_P(BlockStarts, MediaPacketPlacement,
                         ::testing::Values(PlacementCase{24, 40},  // (B + 8) mod 32 = 0
                                           PlacementCase{16, 16},  // (B + 8) mod 32 = 24
                                           PlacementCase{8, 24}, PlacementCase{0, 32},
                                           PlacementCase{3, 29},  // not even 8-byte aligned
                                           PlacementCase{23, 9}));

TEST(MediaPacketData, ASmallerPayloadReusesTheBlockInPlace) {
    PlacingAllocator allocator(8);
    const OwnedPacket packet = makePacket(&allocator);
    const std::vector<std::uint8_t> first = bytesCounting(100, 0);
    const std::vector<std::uint8_t> second = bytesCounting(60, 200);
    packet->setData(first.data(), 100);
    const void* firstAddress = packet->data();
    packet->setData(second.data(), 60);

    EXPECT_THAT(allocator.events, ElementsAre("allocate 172"));
    EXPECT_EQ(packet->data(), firstAddress);
    EXPECT_EQ(payloadOf(*packet), second);
    const auto* data = static_cast<const std::uint8_t*>(packet->data());
    // Bytes 60 to 99 still hold the first payload: a shorter one overwrites its own length and
    // clears nothing behind it, so readers must go by dataSize.
    EXPECT_EQ(std::vector<std::uint8_t>(data + 60, data + 100),
              std::vector<std::uint8_t>(first.begin() + 60, first.end()));
}

TEST(MediaPacketData, ALargerPayloadGivesTheOldBlockBackBeforeTakingANewOne) {
    PlacingAllocator allocator(24);
    const OwnedPacket packet = makePacket(&allocator);
    const std::vector<std::uint8_t> second = bytesCounting(100, 7);
    packet->setData(bytesCounting(60, 0).data(), 60);
    packet->setData(second.data(), 100);

    // The order matters: the packet never holds two blocks at once, but the old payload is already
    // gone when the new block is requested.
    EXPECT_THAT(allocator.events, ElementsAre("allocate 132", "release block 0", "allocate 172"));
    EXPECT_EQ(static_cast<const unsigned char*>(packet->data()), allocator.blocks[1] + 40);
    EXPECT_EQ(payloadOf(*packet), second);
}

TEST(MediaPacketData, TheLastReleaseGivesBackExactlyTheBlockOnce) {
    PlacingAllocator allocator(16);
    OwnedPacket packet = makePacket(&allocator);
    packet->setData(bytesCounting(100, 0).data(), 100);
    packet->addRef();
    packet->releaseRef();
    EXPECT_THAT(allocator.events, ElementsAre("allocate 172"));
    packet.reset();
    EXPECT_THAT(allocator.events, ElementsAre("allocate 172", "release block 0"));

    // Deleting a packet that never had a block must not call release at all; even a null argument
    // would add an event here.
    makePacket(&allocator).reset();
    EXPECT_EQ(allocator.events.size(), 2u) << "a packet without payload gives nothing back";
}

TEST(MediaPacketData, AFullAllocatorLeavesThePacketWithoutPayloadUntilItHasRoom) {
    PlacingAllocator allocator;
    allocator.refusing = true;
    CapturedLog log;
    OwnedPacket packet = makePacket(&allocator);
    packet->setData(bytesCounting(100, 0).data(), 100);
    EXPECT_EQ(packet->data(), nullptr);
    EXPECT_EQ(packet->dataSize(), 0u);
    // A refusal is silent, unlike a wrong size, which is logged.
    EXPECT_TRUE(log.texts().isEmpty());

    allocator.refusing = false;
    const std::vector<std::uint8_t> bytes = bytesCounting(50, 3);
    packet->setData(bytes.data(), 50);
    EXPECT_EQ(payloadOf(*packet), bytes);
    packet.reset();
    // The refused 172 took no block number, so block 0 is the one of 50 + 72 = 122 bytes.
    EXPECT_THAT(allocator.events, ElementsAre("allocate 172", "allocate 122", "release block 0"));
}

TEST(MediaPacketData, ASizeBelowOneIsLoggedAndChangesNothing) {
    PlacingAllocator allocator;
    CapturedLog log;
    const OwnedPacket empty = makePacket(&allocator);
    const std::uint8_t byte = 1;
    empty->setData(&byte, 0);
    empty->setData(&byte, -1);
    EXPECT_EQ(empty->data(), nullptr);
    EXPECT_TRUE(allocator.events.empty());

    const OwnedPacket filled = makePacket(&allocator);
    const std::vector<std::uint8_t> bytes = bytesCounting(20, 0);
    filled->setData(bytes.data(), 20);
    // The size is checked before the payload is touched, so the 20 bytes already held survive.
    filled->setData(&byte, 0);
    EXPECT_EQ(payloadOf(*filled), bytes);

    const QStringList texts = log.texts();
    // One message for each rejected call: 0 and -1 on the empty packet, 0 on the filled one.
    ASSERT_EQ(texts.size(), 3);
    for (const QString& text : texts) {
        // What stands between this prefix and the suffix is left unchecked.
        EXPECT_TRUE(text.startsWith("ASSERTION FAILED: src/generic_multicast_media_packet:"));
        EXPECT_TRUE(text.endsWith(" (dataSize > 0) Wrong data size")) << text.toStdString();
    }
}

TEST(MediaPacketFields, ExtradataStaysWhenItsFirstOwnerDropsIt) {
    PlacingAllocator allocator;
    const OwnedPacket packet = makePacket(&allocator);
    {
        QByteArray extradata("\x11\x90", 2);
        // The local array is destroyed at the closing brace, so the packet must hold the bytes
        // itself; a bare pointer into the array would dangle in the checks below.
        packet->setExtradata(extradata);
    }
    ASSERT_EQ(packet->extradataSize(), 2);
    EXPECT_EQ(QByteArray(static_cast<const char*>(packet->extradata()), 2),
              QByteArray("\x11\x90", 2));
}

}  // namespace
