// The floor: what receiving the datagrams costs and nothing else, counted and dropped.
// Plain, one recv per datagram into one buffer: one wake-up per datagram. Batching
// (--batch N --gather-ms T): after every drain the thread sleeps T milliseconds so that
// datagrams gather in the kernel, then one recvmmsg takes up to N of them: the least a
// receiver that batches its system calls and wake-ups can cost.
//
// Many cameras (--cameras N: the URL's group and the N - 1 after it, numbered as
// bench_multi_camera numbers them), received as --threads says:
//   each        a thread per camera, batching as above, a relative sleep after each drain;
//   aligned     the same, each sleep ending on the next multiple of the gather on
//               CLOCK_MONOTONIC, so that the threads wake together;
//   one         one thread for every camera: epoll over the sockets, every ready socket
//               drained, then a gather's sleep;
//   one-waking  as one, plus a waiting thread per camera, woken after each drain that
//               brought its camera datagrams: what handing them to per-camera threads costs.
// Totals over all cameras: wake_ups are the receiving threads' gather sleeps, woken the
// waiting threads' wake-ups that found their camera's datagrams announced.

#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "multicast_socket.h"
#include "receive_socket.h"
#include "receiver_loop.h"

namespace {

constexpr int kPlainBufferBytes = 65536;
// Many cameras: the plug-in's batch and its gather at camera rates, unless told otherwise.
constexpr int kCameraBatchDatagrams = multicast::ReceiveSocket::kDatagramsPerBatch;
constexpr long kCameraGatherMs = multicast::ReceiveSocket::kLongestGather.count();
// Full batches one drain takes from one socket before the next socket's turn: bounds a
// drain under a flood.
constexpr int kMostBatchesPerDrain = 64;
// How long a waiting thread waits before it looks at the stop request again.
constexpr std::chrono::milliseconds kWaitingPoll{200};
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

struct Totals {
    std::uint64_t datagrams = 0;
    std::uint64_t bytes = 0;
    std::uint64_t calls = 0;
    std::uint64_t wakeUps = 0;

    void add(const Totals& other) {
        datagrams += other.datagrams;
        bytes += other.bytes;
        calls += other.calls;
        wakeUps += other.wakeUps;
    }
};

enum class Threads { Each, Aligned, One, OneWaking };

struct ThreadsName {
    Threads threads;
    const char* name;
};
constexpr ThreadsName kThreadsNames[] = {{Threads::Each, "each"},
                                         {Threads::Aligned, "aligned"},
                                         {Threads::One, "one"},
                                         {Threads::OneWaking, "one-waking"}};

bool parseThreads(const std::string& text, Threads* threads) {
    for (const ThreadsName& entry : kThreadsNames) {
        if (text == entry.name) {
            *threads = entry.threads;
            return true;
        }
    }
    return false;
}

timespec toTimespec(std::int64_t nanoseconds) {
    timespec time{};
    time.tv_sec = static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
    time.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    return time;
}

// The pause after a drain that was not full: a relative sleep, or one that ends on the
// plug-in socket's next tick for its length (the steady clock is CLOCK_MONOTONIC). A signal
// cuts either short, which is what a stop wants.
class Gather {
public:
    Gather(std::chrono::milliseconds length, bool aligned) : m_length(length), m_aligned(aligned) {}

    void sleep() const {
        if (!m_aligned) {
            const timespec duration = toTimespec(std::chrono::nanoseconds(m_length).count());
            ::nanosleep(&duration, nullptr);
            return;
        }
        const auto end = multicast::ReceiveSocket::GatherTime::tickAfter(
            std::chrono::steady_clock::now(), m_length);
        const timespec until = toTimespec(std::chrono::nanoseconds(end.time_since_epoch()).count());
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    }

private:
    std::chrono::milliseconds m_length;
    bool m_aligned;
};

void countBatch(const bench::DatagramBatch& batch, int got, Totals* totals) {
    for (int i = 0; i < got; ++i) {
        totals->bytes += batch.size(i);
    }
    totals->datagrams += static_cast<std::uint64_t>(got);
}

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

void receiveBatched(bench::MulticastSocket* socket, bench::IdleClock* clock, int batchSize,
                    const Gather& gather, Totals* totals) {
    bench::DatagramBatch batch(batchSize);
    while (!clock->expired()) {
        const int got = socket->receiveBatch(&batch);
        ++totals->calls;
        if (got <= 0) {
            continue;
        }
        countBatch(batch, got, totals);
        clock->datagramArrived();
        if (got < batchSize) {
            gather.sleep();
            ++totals->wakeUps;
        }
    }
}

// Every datagram the socket holds, a batch at a time: the number taken.
int drain(bench::MulticastSocket* socket, bench::DatagramBatch* batch, Totals* totals) {
    int taken = 0;
    for (int round = 0; round < kMostBatchesPerDrain; ++round) {
        const int got = socket->takeBatch(batch);
        ++totals->calls;
        if (got <= 0) {
            break;
        }
        countBatch(*batch, got, totals);
        taken += got;
        if (got < batch->capacity()) {
            break;
        }
    }
    return taken;
}

using Sockets = std::vector<std::unique_ptr<bench::MulticastSocket>>;

// An epoll instance over every camera's socket, each registered with its index.
class Poller {
public:
    explicit Poller(const Sockets& sockets)
        : m_descriptor(::epoll_create1(EPOLL_CLOEXEC)), m_ready(sockets.size()) {
        for (std::size_t i = 0; m_descriptor >= 0 && i < sockets.size(); ++i) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u32 = static_cast<std::uint32_t>(i);
            if (::epoll_ctl(m_descriptor, EPOLL_CTL_ADD, sockets[i]->descriptor(), &event) != 0) {
                ::close(m_descriptor);
                m_descriptor = -1;
            }
        }
    }
    ~Poller() {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    // Waits up to the receive timeout for a socket that holds datagrams: how many do, their
    // indexes in ready(0) onwards.
    int wait() {
        return ::epoll_wait(m_descriptor, m_ready.data(), static_cast<int>(m_ready.size()),
                            bench::kReceiveTimeoutMs);
    }
    std::size_t ready(int index) const { return m_ready[static_cast<std::size_t>(index)].data.u32; }

private:
    int m_descriptor;
    std::vector<epoll_event> m_ready;
};

// A camera's reading thread where one receiving thread takes every camera's datagrams:
// it waits until told that its camera got some, and counts the times. wake() and stop()
// are called from the receiving thread; woken() once stopped.
class WaitingReader {
public:
    void start() { m_thread = std::thread(&WaitingReader::run, this); }
    void wake() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending = true;
        }
        m_announced.notify_one();
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_announced.notify_one();
        m_thread.join();
    }
    std::uint64_t woken() const { return m_woken; }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            m_announced.wait_for(lock, kWaitingPoll, [this] { return m_pending || m_stopping; });
            if (m_pending) {
                m_pending = false;
                ++m_woken;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_announced;
    bool m_pending = false;
    bool m_stopping = false;
    std::uint64_t m_woken = 0;
    std::thread m_thread;
};

using WaitingReaders = std::vector<std::unique_ptr<WaitingReader>>;

// One thread for every socket: drains each that holds datagrams, wakes its camera's waiting
// reader if there is one, then sleeps a gather.
void receiveAll(const Sockets& sockets, Poller* poller, bench::IdleClock* clock, int batchSize,
                const Gather& gather, const WaitingReaders& readers, Totals* totals) {
    bench::DatagramBatch batch(batchSize);
    while (!clock->expired()) {
        const int count = poller->wait();
        bool taken = false;
        for (int i = 0; i < count; ++i) {
            const std::size_t camera = poller->ready(i);
            if (drain(sockets[camera].get(), &batch, totals) > 0) {
                taken = true;
                if (!readers.empty()) {
                    readers[camera]->wake();
                }
            }
        }
        if (taken) {
            clock->datagramArrived();
            gather.sleep();
            ++totals->wakeUps;
        }
    }
}

// A reading thread per camera, each with its own idle clock.
Totals receiveEach(const Sockets& sockets, const bench::ReceiverOptions& options, int batchSize,
                   const Gather& gather) {
    std::vector<Totals> perCamera(sockets.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        threads.emplace_back([&, i] {
            bench::IdleClock clock(options.startTimeout, options.idleTimeout);
            // Counted on the thread's own stack: neighbours in perCamera share cache lines.
            Totals counted;
            receiveBatched(sockets[i].get(), &clock, batchSize, gather, &counted);
            perCamera[i] = counted;
        });
    }
    Totals totals;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
        totals.add(perCamera[i]);
    }
    return totals;
}

const char* threadsName(Threads threads) {
    for (const ThreadsName& entry : kThreadsNames) {
        if (entry.threads == threads) {
            return entry.name;
        }
    }
    return "";
}

int receiveCameras(const bench::ReceiverOptions& options, int cameras, Threads threads,
                   int batchSize, std::chrono::milliseconds gatherLength) {
    Sockets sockets;
    for (int i = 0; i < cameras; ++i) {
        sockets.push_back(std::make_unique<bench::MulticastSocket>(
            bench::groupAt(options.group, i), options.port, options.socketBuffer,
            bench::kReceiveTimeoutMs));
        if (!sockets.back()->isOpen()) {
            std::fprintf(stderr, "floor_receiver: camera %d: %s\n", i + 1,
                         sockets.back()->error().c_str());
            return 1;
        }
    }
    Totals totals;
    std::uint64_t woken = 0;
    if (threads == Threads::Each || threads == Threads::Aligned) {
        totals = receiveEach(sockets, options, batchSize,
                             Gather(gatherLength, threads == Threads::Aligned));
    } else {
        Poller poller(sockets);
        if (!poller.isOpen()) {
            std::perror("floor_receiver: epoll");
            return 1;
        }
        WaitingReaders readers;
        for (int i = 0; threads == Threads::OneWaking && i < cameras; ++i) {
            readers.push_back(std::make_unique<WaitingReader>());
            readers.back()->start();
        }
        bench::IdleClock clock(options.startTimeout, options.idleTimeout);
        receiveAll(sockets, &poller, &clock, batchSize, Gather(gatherLength, false), readers,
                   &totals);
        for (const auto& reader : readers) {
            reader->stop();
            woken += reader->woken();
        }
    }
    std::printf(
        "{\"receiver\": \"floor_cameras\", \"threads\": \"%s\", \"cameras\": %d, "
        "\"batch\": %d, \"gather_ms\": %ld, \"socket_buffer\": %d, \"datagrams\": %llu, "
        "\"bytes\": %llu, \"receive_calls\": %llu, \"wake_ups\": %llu, \"woken\": %llu}\n",
        threadsName(threads), cameras, batchSize, static_cast<long>(gatherLength.count()),
        sockets.front()->grantedReceiveBuffer(), static_cast<unsigned long long>(totals.datagrams),
        static_cast<unsigned long long>(totals.bytes),
        static_cast<unsigned long long>(totals.calls),
        static_cast<unsigned long long>(totals.wakeUps), static_cast<unsigned long long>(woken));
    return 0;
}

int receiveOne(const bench::ReceiverOptions& options, int batchSize,
               std::chrono::milliseconds gatherLength) {
    bench::MulticastSocket socket(options.group, options.port, options.socketBuffer,
                                  bench::kReceiveTimeoutMs);
    if (!socket.isOpen()) {
        std::fprintf(stderr, "floor_receiver: %s\n", socket.error().c_str());
        return 1;
    }
    Totals totals;
    bench::IdleClock clock(options.startTimeout, options.idleTimeout);
    const bool batched = batchSize > 1 || gatherLength.count() > 0;
    if (batched) {
        receiveBatched(&socket, &clock, batchSize, Gather(gatherLength, false), &totals);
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

}  // namespace

int main(int argc, char** argv) {
    bench::CommandLine line(argc, argv);
    bench::ReceiverOptions options;
    const bool addressGood = bench::readReceiverOptions(line, &options);
    const std::string threadsText = line.text("--threads", "");
    const int cameras = static_cast<int>(line.number("--cameras", 0));
    const bool several = !threadsText.empty() || cameras > 0;
    Threads threads = Threads::Each;
    const bool threadsGood = threadsText.empty() || parseThreads(threadsText, &threads);
    const int batchSize =
        static_cast<int>(line.number("--batch", several ? kCameraBatchDatagrams : 1));
    const std::chrono::milliseconds gather(
        static_cast<long>(line.number("--gather-ms", several ? kCameraGatherMs : 0)));
    const bool gatherGood =
        gather.count() >= 0 && (threads != Threads::Aligned || gather.count() > 0);
    if (!addressGood || !line.leftover().empty() || batchSize < 1 || !gatherGood || !threadsGood ||
        cameras < 0) {
        std::fprintf(stderr,
                     "usage: floor_receiver --url udp://GROUP:PORT [--socket-buffer BYTES] "
                     "[--batch DATAGRAMS --gather-ms MS]\n"
                     "       [--cameras N] [--threads each|aligned|one|one-waking]\n"
                     "       (aligned needs a gather of 1 ms or more)\n");
        return 2;
    }
    bench::stopOnSignals();
    if (several) {
        return receiveCameras(options, cameras > 0 ? cameras : 1, threads, batchSize, gather);
    }
    return receiveOne(options, batchSize, gather);
}
