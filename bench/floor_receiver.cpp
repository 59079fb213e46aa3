// The floor: what receiving the datagrams costs and nothing else. One recv per datagram
// into one buffer, counted and dropped.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "command_line.h"
#include "multicast_socket.h"
#include "receiver_loop.h"

int main(int argc, char** argv) {
    bench::CommandLine line(argc, argv);
    bench::ReceiverOptions options;
    const bool addressGood = bench::readReceiverOptions(line, &options);
    if (!addressGood || !line.leftover().empty()) {
        std::fprintf(stderr,
                     "usage: floor_receiver --url udp://GROUP:PORT [--socket-buffer BYTES]\n");
        return 2;
    }
    bench::stopOnSignals();
    bench::MulticastSocket socket(options.group, options.port, options.socketBuffer, 200);
    if (!socket.isOpen()) {
        std::fprintf(stderr, "floor_receiver: %s\n", socket.error().c_str());
        return 1;
    }
    std::vector<char> buffer(65536);
    std::uint64_t datagrams = 0;
    std::uint64_t bytes = 0;
    bench::IdleClock clock(options.startTimeout, options.idleTimeout);
    while (!clock.expired()) {
        const int got = socket.receive(buffer.data(), static_cast<int>(buffer.size()));
        if (got > 0) {
            ++datagrams;
            bytes += static_cast<std::uint64_t>(got);
            clock.datagramArrived();
        }
    }
    std::printf(
        "{\"receiver\": \"floor\", \"socket_buffer\": %d, \"datagrams\": %llu, "
        "\"bytes\": %llu}\n",
        socket.grantedReceiveBuffer(), static_cast<unsigned long long>(datagrams),
        static_cast<unsigned long long>(bytes));
    return 0;
}
