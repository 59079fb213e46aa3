// The reading thread's operator-new allocations, counted and made to fail: a delivered
// frame costs one object, and a failed allocation is answered with a result code, never
// with an exception, leaving nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "generic_multicast_stream_reader.h"
#include "ingest_support.h"
#include "named_streams.h"
#include "process_state.h"
#include "test_streams.h"

namespace {

// Counts down the operator-new allocations of the armed thread; the one that reaches 0
// fails. Other threads (the sender, the test framework) are never affected.
thread_local long t_allocationsUntilFailure = -1;
thread_local bool t_failed = false;
thread_local long t_allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    ++t_allocations;
    if (t_allocationsUntilFailure > 0 && --t_allocationsUntilFailure == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

using namespace ingest_test;

namespace {

// Arms the failure of the n-th allocation from now on this thread.
class FailingAllocation {
public:
    explicit FailingAllocation(long n) {
        t_failed = false;
        t_allocationsUntilFailure = n;
    }
    ~FailingAllocation() { t_allocationsUntilFailure = -1; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    static bool happened() { return t_failed; }
};

class Allocations : public LiveStreamFixture {};
class OutOfMemory : public LiveStreamFixture {};

TEST_F(Allocations, EachDeliveredFrameCostsOneObjectOfOurs) {
    ASSERT_TRUE(sendAndOpen(test_support::h264AacStream()));
    reader.setAudioEnabled(true);
    int delivered = 0;
    int audio = 0;
    long allocations = 0;
    for (int call = 0; call < 100000; ++call) {
        ulocip::MediaDataPacket* packet = nullptr;
        const long before = t_allocations;
        const int result = reader.getNextData(&packet);
        allocations += t_allocations - before;
        if (result != ulocip::RESULT_OK) {
            break;
        }
        ++delivered;
        audio += packet->type() == ulocip::DATA_PACKET_AUDIO;
        packet->releaseRef();
    }
    EXPECT_GT(audio, 0);
    EXPECT_GT(delivered, audio);
    // The payload goes to the ring allocator and the demuxer packet is reused, so the
    // packet object itself is the only allocation, for video and audio alike.
    EXPECT_EQ(allocations, delivered);
}

// Only the first allocation: Qt's own objects do not survive a failure inside their
// constructors (QIODevice's crashes in its cleanup), so a sweep over every allocation
// would test Qt, not the reader.
TEST_F(OutOfMemory, AFailingAllocationInOpenIsAFailedOpen) {
    const std::string path = test_support::videoOnlyStream();
    const int descriptorsBefore = test_support::openDescriptorCount();
    ASSERT_TRUE(send(path));
    bool opened = true;
    try {
        const FailingAllocation failing(1);
        opened = reader.open();
        EXPECT_TRUE(FailingAllocation::happened());
    } catch (...) {
        ADD_FAILURE() << "an exception left open()";
    }
    EXPECT_FALSE(opened);
    EXPECT_FALSE(test_support::groupJoined(kGroup));
    // Nobody joined, so the sender still polls the membership table, a file of its own
    // open now and then: it goes before the descriptors are counted.
    sender.reset();
    EXPECT_EQ(test_support::openDescriptorCount(), descriptorsBefore);
    ulocip::MediaDataPacket* packet = nullptr;
    EXPECT_EQ(reader.getNextData(&packet), ulocip::RESULT_READ_FAILED);
}

TEST_F(OutOfMemory, AFailingAllocationWhileReadingIsAReadFailure) {
    ASSERT_TRUE(sendAndOpen(test_support::h264AacStream(), repeated(3)));
    reader.setAudioEnabled(true);
    int failures = 0;
    for (long n = 1; n <= 3; ++n) {
        for (int call = 0; call < 20; ++call) {
            ulocip::MediaDataPacket* packet = nullptr;
            int result = ulocip::RESULT_OK;
            try {
                const FailingAllocation failing(n);
                result = reader.getNextData(&packet);
            } catch (...) {
                ADD_FAILURE() << "an exception left getNextData()";
            }
            if (result == ulocip::RESULT_OK) {
                ASSERT_NE(packet, nullptr);
                packet->releaseRef();
            } else {
                EXPECT_EQ(result, ulocip::RESULT_READ_FAILED);
                EXPECT_EQ(packet, nullptr);
                ++failures;
            }
        }
    }
    // The first allocation of a delivered frame is its packet: that one always fails.
    EXPECT_GT(failures, 0);
    // A failure changes nothing in the reader: without the fault, frames flow again.
    EXPECT_FALSE(readUntilFailure(reader).empty());
}

}  // namespace
