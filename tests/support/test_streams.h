#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// Makes a test file with the ffmpeg command, once per build tree: returns its path, or
// an empty string when ffmpeg failed. inputAndCodecArgs is everything between
// "ffmpeg -y" and the output file, e.g. {"-f", "lavfi", "-i", "testsrc=...", "-c:v", ...}.
// Safe when several test processes ask for the same file at once.
std::string makeTestFile(const std::string& fileName,
                         const std::vector<std::string>& inputAndCodecArgs);

// A test file made of another by `transform`, once per build tree; empty path when the
// source is empty or cannot be read.
std::string makeDerivedTestFile(
    const std::string& fileName, const std::string& sourcePath,
    const std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)>& transform);

std::vector<std::uint8_t> readFile(const std::string& path);

// Runs a command (argv form, no shell) and returns its exit code; -1 if it could not run.
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

// Environment set by CTest for every test.
std::string pluginPath();
std::string binaryDir();

}  // namespace test_support
