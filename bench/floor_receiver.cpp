// The floor: what receiving the datagrams costs and nothing else, counted and dropped.
// Plain, one recv per datagram into one buffer: one wake-up per datagram. Batching
// (--batch N --gather-ms T): after every drain the thread sleeps T milliseconds so that
// datagrams gather in the kernel, then one recvmmsg takes up to N of them: the least a
// receiver that batches its system calls and wake-ups can cost.

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "command_line.h"
#include "multicast_socket.h"
#include "receiver_loop.h"

namespace {

constexpr int kReceiveTimeoutMs = 200;
constexpr int kPlainBufferBytes = 65536;

struct Totals {
    std::uint64_t datagrams = 0;
    std::uint64_t bytes = 0;
    std::uint64_t calls = 0;
};

void receivePlain(bench::MulticastSocket* socket, bench::IdleClock* clock, Totals* totals) {
    std::vector<char> buffer(kPlainBufferBytes);
    while (!clock->expired()) {
        const int got = socket->receive(buffer.data(), kPlainBufferBytes);
        ++totals->calls;
        if (got > 0) {
            ++totals->datagrams;
            totals->bytes += static_cast<std::uint64_t>(got);
            clock->datagramArrived();
        }
    }
}

void sleepFor(std::chrono::milliseconds pause) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
    timespec duration{};
    duration.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    duration.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    // A signal cuts the pause short, which is what a stop wants.
    ::nanosleep(&duration, nullptr);
}

void receiveBatched(bench::MulticastSocket* socket, bench::IdleClock* clock, int batchSize,
                    std::chrono::milliseconds gather, Totals* totals) {
    bench::DatagramBatch batch(batchSize);
    while (!clock->expired()) {
        const int got = socket->receiveBatch(&batch);
        ++totals->calls;
        if (got <= 0) {
            continue;
        }
        for (int i = 0; i < got; ++i) {
            totals->bytes += batch.size(i);
        }
        totals->datagrams += static_cast<std::uint64_t>(got);
        clock->datagramArrived();
        if (got < batchSize) {
            sleepFor(gather);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench::CommandLine line(argc, argv);
    bench::ReceiverOptions options;
    const bool addressGood = bench::readReceiverOptions(line, &options);
    const int batchSize = static_cast<int>(line.number("--batch", 1));
    const std::chrono::milliseconds gather(static_cast<long>(line.number("--gather-ms", 0)));
    if (!addressGood || !line.leftover().empty() || batchSize < 1 || gather.count() < 0) {
        std::fprintf(stderr,
                     "usage: floor_receiver --url udp://GROUP:PORT [--socket-buffer BYTES] "
                     "[--batch DATAGRAMS --gather-ms MS]\n");
        return 2;
    }
    bench::stopOnSignals();
    bench::MulticastSocket socket(options.group, options.port, options.socketBuffer,
                                  kReceiveTimeoutMs);
    if (!socket.isOpen()) {
        std::fprintf(stderr, "floor_receiver: %s\n", socket.error().c_str());
        return 1;
    }
    Totals totals;
    bench::IdleClock clock(options.startTimeout, options.idleTimeout);
    const bool batched = batchSize > 1 || gather.count() > 0;
    if (batched) {
        receiveBatched(&socket, &clock, batchSize, gather, &totals);
    } else {
        receivePlain(&socket, &clock, &totals);
    }
    std::printf(
        "{\"receiver\": \"%s\", \"socket_buffer\": %d, \"datagrams\": %llu, "
        "\"bytes\": %llu, \"receive_calls\": %llu}\n",
        batched ? "floor_batch" : "floor", socket.grantedReceiveBuffer(),
        static_cast<unsigned long long>(totals.datagrams),
        static_cast<unsigned long long>(totals.bytes),
        static_cast<unsigned long long>(totals.calls));
    return 0;
}
