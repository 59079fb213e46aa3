// Makes the benchmark streams with the ffmpeg command, once per build tree, and prints
// one JSON object per stream: name, path, nominal rate. 1080p25, a group of pictures of
// 50, AAC beside the video, padded to a constant multiplex rate as cameras send it.

#include <cstdio>
#include <string>
#include <vector>

#include "test_streams.h"

namespace {

constexpr int kSeconds = 20;

struct StreamRecipe {
    std::string name;
    int megabits;
    std::vector<std::string> videoCodecArgs;
};

std::string kilobits(double megabits) {
    return std::to_string(static_cast<int>(megabits * 1000)) + "k";
}

// The video gets the rate less what audio and the multiplex take; the encoder is held to
// it (constant rate with filler where it can), and the multiplexer pads the rest.
std::vector<std::string> constantRate(int megabits) {
    const std::string rate = kilobits(megabits * 0.94);
    return {"-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", rate};
}

std::vector<StreamRecipe> recipes() {
    std::vector<StreamRecipe> all;
    for (int megabits : {4, 8, 40}) {
        std::vector<std::string> h264 = {"-c:v",      "libx264",      "-preset",
                                         "ultrafast", "-x264-params", "nal-hrd=cbr:force-cfr=1"};
        all.push_back({"h264_aac_" + std::to_string(megabits) + "M", megabits, h264});
    }
    all.push_back({"h265_aac_8M",
                   8,
                   {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                    "log-level=error:keyint=50:min-keyint=50:scenecut=0"}});
    all.push_back({"mpeg2_aac_8M", 8, {"-c:v", "mpeg2video"}});
    all.push_back({"mpeg4_aac_4M", 4, {"-c:v", "mpeg4"}});
    return all;
}

std::vector<std::string> ffmpegArguments(const StreamRecipe& recipe) {
    std::vector<std::string> args = {"-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=1920x1080:rate=25",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=48000",
                                     "-t",
                                     std::to_string(kSeconds),
                                     "-map",
                                     "0:v",
                                     "-map",
                                     "1:a",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-g",
                                     "50",
                                     "-keyint_min",
                                     "50",
                                     "-sc_threshold",
                                     "0"};
    args.insert(args.end(), recipe.videoCodecArgs.begin(), recipe.videoCodecArgs.end());
    const std::vector<std::string> rate = constantRate(recipe.megabits);
    args.insert(args.end(), rate.begin(), rate.end());
    const std::vector<std::string> rest = {
        "-c:a", "aac", "-b:a", "128k", "-muxrate", kilobits(recipe.megabits), "-f", "mpegts"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

}  // namespace

int main() {
    int failures = 0;
    for (const StreamRecipe& recipe : recipes()) {
        const std::string path =
            test_support::makeTestFile(recipe.name + ".ts", ffmpegArguments(recipe));
        if (path.empty()) {
            ++failures;
            continue;
        }
        std::printf("{\"name\": \"%s\", \"path\": \"%s\", \"mbit_per_s\": %d, \"seconds\": %d}\n",
                    recipe.name.c_str(), path.c_str(), recipe.megabits, kSeconds);
    }
    return failures == 0 ? 0 : 1;
}
