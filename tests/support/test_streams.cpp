/*
 * Makes media files for tests and keeps them in a directory under the build tree, where later
 * calls find them by name. A missing file is produced under a partial name, by an ffmpeg child
 * process or by transforming another file's bytes, and renamed once it is complete. Failure
 * travels as an empty path, which can be passed on as the source of a derived file. The child
 * runner also serves other commands.
 */
#include "test_streams.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace test_support {

namespace {

std::string environment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value ? value : fallback;
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // An empty file counts as missing, so one left by a failed write is neither reused nor put in
    // place.
    return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// Files are written under a private name and renamed, so that a concurrent test never reads
// a half-written file. The extension stays last: ffmpeg picks the muxer by it.
std::string partialPath(const std::string& directory, const std::string& fileName) {
    // Process 42 making a.ts writes partial-42-a.ts, so two processes never share a partial file.
    return directory + "/partial-" + std::to_string(::getpid()) + "-" + fileName;
}

std::string renamedIntoPlace(const std::string& partial, const std::string& path) {
    // Both names are in one directory, so the rename replaces the target in one step: if two
    // processes make the same file, the later one wins and readers see a whole file either way.
    if (!fileExists(partial) || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return {};
    }
    return path;
}

std::string testStreamDirectory() {
    const std::string directory = binaryDir() + "/test-streams";
    ::mkdir(directory.c_str(), 0755);
    return directory;
}

}  // namespace

std::string pluginPath() {
    return environment("GMP_PLUGIN_PATH", "");
}
std::string binaryDir() {
    return environment("GMP_BINARY_DIR", ".");
}

int runCommand(const std::vector<std::string>& argv, std::string* output) {
    int pipeEnds[2];
    if (argv.empty() || ::pipe(pipeEnds) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return -1;
    }
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        // The array borrows the strings' memory, which the child has as its own copy after the
        // fork. execvp needs a null pointer at the end.
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    char chunk[4096];
    ssize_t got;
    // Reads to the end even when the caller wants no output: a child that fills the pipe would
    // otherwise block, and the wait below would not end. The end comes once the write ends are
    // closed, which is why the parent gave up its own first.
    while ((got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0) {
        if (output) {
            output->append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        return -1;
    }
    // An exit code of 3 gives 3, a command ended by a signal gives -1, and one that could not be
    // executed gives the child's 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string makeTestFile(const std::string& fileName,
                         const std::vector<std::string>& inputAndCodecArgs) {
    const std::string directory = testStreamDirectory();
    const std::string path = directory + "/" + fileName;
    // The name alone decides: after a change to the arguments, the old file is still returned
    // until it is deleted or the name changes.
    if (fileExists(path)) {
        return path;
    }
    const std::string partial = partialPath(directory, fileName);
    std::vector<std::string> argv = {"ffmpeg",    "-y",    "-hide_banner",
                                     "-loglevel", "error", "-nostdin"};
    argv.insert(argv.end(), inputAndCodecArgs.begin(), inputAndCodecArgs.end());
    // The output path goes last, so the caller's codec options apply to it.
    argv.push_back(partial);
    std::string output;
    if (runCommand(argv, &output) != 0 || !fileExists(partial)) {
        std::fprintf(stderr, "ffmpeg failed for %s: %s\n", fileName.c_str(), output.c_str());
        std::remove(partial.c_str());
        return {};
    }
    return renamedIntoPlace(partial, path);
}

std::string makeDerivedTestFile(
    const std::string& fileName, const std::string& sourcePath,
    const std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)>& transform) {
    const std::string directory = testStreamDirectory();
    const std::string path = directory + "/" + fileName;
    if (fileExists(path)) {
        return path;
    }
    const std::vector<std::uint8_t> source =
        sourcePath.empty() ? std::vector<std::uint8_t>() : readFile(sourcePath);
    if (source.empty()) {
        return {};
    }
    const std::vector<std::uint8_t> bytes = transform(source);
    const std::string partial = partialPath(directory, fileName);
    std::ofstream(partial, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // If transform returned no bytes, the partial file is empty and is rejected here, giving an
    // empty path.
    return renamedIntoPlace(partial, path);
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    // A file that cannot be opened yields an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

}  // namespace test_support
