// Replays inputs through a fuzz target without libFuzzer, so that every build, with any
// compiler, runs the committed corpus as a regression test. Arguments are files or
// directories of files; a target that finds a fault aborts, which fails the run.
#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional, as in libFuzzer: a target without set-up leaves it out.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void collectInputs(const std::string& path, std::vector<std::string>* inputs) {
    if (!isDirectory(path)) {
        inputs->push_back(path);
        return;
    }
    DIR* directory = ::opendir(path.c_str());
    if (!directory) {
        return;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            collectInputs(path + "/" + name, inputs);
        }
    }
    ::closedir(directory);
}

bool replay(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    // A heap copy of exactly the input's size, as libFuzzer hands it over, so that a
    // sanitizer sees any read past its end.
    std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    input.shrink_to_fit();
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        collectInputs(argv[i], &inputs);
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    int failures = 0;
    for (const std::string& path : inputs) {
        failures += replay(path) ? 0 : 1;
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return failures == 0 ? 0 : 1;
}
