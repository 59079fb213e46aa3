#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Makes a test file with the ffmpeg command, once per build tree: returns its path, or
// an empty string when ffmpeg failed. inputAndCodecArgs is everything between
// "ffmpeg -y" and the output file, e.g. {"-f", "lavfi", "-i", "testsrc=...", "-c:v", ...}.
// Safe when several test processes ask for the same file at once.
std::string makeTestFile(const std::string& fileName,
                         const std::vector<std::string>& inputAndCodecArgs);

std::vector<std::uint8_t> readFile(const std::string& path);

// Runs a command (argv form, no shell) and returns its exit code; -1 if it could not run.
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

// Environment set by CTest for every test.
std::string pluginPath();
std::string binaryDir();

}  // namespace test_support
