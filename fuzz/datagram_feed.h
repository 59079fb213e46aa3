#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

// The datagrams that the fuzzing build of the receive socket hands out, one per
// receive, in order; once they are used up every receive reports silence.
//
// An input is cut into datagrams by its first two bytes, a little-endian number N:
// - N > 0: the rest in datagrams of N bytes, the last one shorter;
// - N = 0: the rest as records of a two-byte little-endian length and that many bytes,
//   so that an input can hold empty datagrams and datagrams of any size.
class DatagramFeed {
public:
    struct Datagram {
        const std::uint8_t* data;
        std::size_t size;
    };

    static DatagramFeed& instance();

    void load(const std::uint8_t* input, std::size_t size);
    // The next datagram, or false when none is left.
    bool next(Datagram* datagram);

private:
    std::vector<Datagram> m_datagrams;
    std::size_t m_next = 0;
};

}  // namespace fuzzing
