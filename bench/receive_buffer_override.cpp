// Preloaded into a receiver to run it with another socket receive buffer than it asks
// for, without a knob in the program itself: every SO_RCVBUF or SO_RCVBUFFORCE request
// is answered with the size in GMP_BENCH_RECEIVE_BUFFER instead. Benchmarks only.

#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdlib>

namespace {

using SetSocketOption = int (*)(int, int, int, const void*, socklen_t);

SetSocketOption realSetSocketOption() {
    static const auto real = reinterpret_cast<SetSocketOption>(::dlsym(RTLD_NEXT, "setsockopt"));
    return real;
}

bool isReceiveBufferOption(int level, int option) {
    return level == SOL_SOCKET && (option == SO_RCVBUF || option == SO_RCVBUFFORCE);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int setsockopt(int descriptor, int level,
                                                                 int option, const void* value,
                                                                 socklen_t length) {
    const char* replacement = std::getenv("GMP_BENCH_RECEIVE_BUFFER");
    if (replacement && isReceiveBufferOption(level, option) && length == sizeof(int)) {
        const int bytes = std::atoi(replacement);
        return realSetSocketOption()(descriptor, level, option, &bytes, sizeof bytes);
    }
    return realSetSocketOption()(descriptor, level, option, value, length);
}
