/*
 * Checks the JSON and text renderings of probe reports and camera records. The tests fill a report
 * by hand, render it, and then either parse the JSON back or search the text for a phrase. Several
 * change one field of the same report and render it again, so a phrase is seen both to appear and
 * to stay away. The phrases are matched literally, so rewording a report means changing them here
 * too.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

#include "reports/json_report.h"
#include "reports/text_report.h"

namespace plugin_host {
namespace {

// Size is deduced from the array, and a longer text is cut to Size - 1 characters. strncpy writes
// no terminator in that case, so the field must be zeroed beforehand, as camera{} does below.
template <std::size_t Size>
void setField(char (&field)[Size], const char* text) {
    std::strncpy(field, text, Size - 1);
}

// Record texts come from the operator and the network: quotes, backslashes, control bytes.
ulocip::CameraInfo hostileCamera() {
    ulocip::CameraInfo camera{};
    // Holds a quote, a backslash, a newline, the byte 0x01 and the terminal sequence that clears
    // the screen.
    setField(camera.modelName, "cam \"one\"\\\n\x01\x1b[2J");
    setField(camera.url, "udp://239.1.1.1:5000/cam%22");
    setField(camera.login, "operator");
    setField(camera.password, "hunter2-secret");
    return camera;
}

// The EXPECT checks do not stop the test: on bad JSON the caller gets an empty object and its own
// checks run on that.
QJsonObject parseObject(const std::string& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    EXPECT_TRUE(document.isObject()) << json;
    return document.object();
}

TEST(Reports, JsonKeepsHostileTextsIntactOnOneLine) {
    ProbeReport report;
    report.url = "udp://239.1.1.1:5000/\"\\";
    report.camera = hostileCamera();
    const std::string json = probeReportAsJson(report, {});
    // The model name contains a newline, so this holds only if it is written as an escape.
    EXPECT_EQ(json.find('\n'), std::string::npos);
    const QJsonObject object = parseObject(json);
    // Comparing after a parse shows that escaping loses nothing: the url ends in a quote and a
    // backslash, and both must come back.
    EXPECT_EQ(object["url"].toString().toStdString(), report.url);
    EXPECT_EQ(object["camera"].toObject()["model_name"].toString().toStdString(),
              std::string(report.camera.modelName));
    EXPECT_EQ(object["camera"].toObject()["login"].toString(), "operator");
}

TEST(Reports, NeverShowThePassword) {
    ProbeReport report;
    report.camera = hostileCamera();
    // The three outputs are the probe report in both forms and the JSON of an address check, each
    // given the same camera record.
    const std::string outputs[] = {probeReportAsJson(report, {}), probeReportAsText(report),
                                   checkResultAsJson("udp://239.1.1.1", &report.camera, {}, {})};
    for (const std::string& output : outputs) {
        // Searching for the first part of the password also catches one that was cut short.
        EXPECT_EQ(output.find("hunter2"), std::string::npos) << output;
    }
    // The JSON may tell that a password is set, though not what it is.
    EXPECT_TRUE(parseObject(outputs[0])["camera"].toObject()["password_set"].toBool());
}

TEST(Reports, TextKeepsControlBytesOffTheTerminal) {
    const std::string text = cameraRecordAsText(hostileCamera());
    // The escape byte and 0x01 must be gone, while the printable start of the name, with its
    // quotes and backslash, must still be readable.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x01'), std::string::npos);
    EXPECT_NE(text.find("cam \"one\"\\"), std::string::npos);
}

TEST(Reports, JsonCarriesTheChannelsAndTheAudioFormatByName) {
    ProbeReport report;
    ulocip::AudioFormat audio{};
    audio.codec = ulocip::CODEC_AAC;
    audio.sampleRate = 48000;
    audio.channels = 2;
    audio.sampleType = ulocip::SAMPLE_FLOAT;
    report.audioFormat = audio;
    ChannelSummary video;
    video.counters.channel = 0;
    video.counters.type = ulocip::DATA_PACKET_VIDEO;
    video.counters.codec = ulocip::CODEC_H264;
    video.counters.packets = 100;
    video.counters.keyPackets = 4;
    video.counters.bytes = 5000000000ULL;  // beyond 32 bits
    video.counters.firstTimestampUs = 1400000;
    video.counters.lastTimestampUs = 5360000;
    report.channels.push_back(video);
    report.end = ProbeEnd::Signal;
    // The exit status is an argument of its own, not derived from the report, so exit_code,
    // exit_reason and message below come from this pair.
    const QJsonObject object =
        parseObject(probeReportAsJson(report, {kExitNoStream, "no packet before the stop"}));
    const QJsonObject format = object["audio_format"].toObject();
    // Pins the number of fields, so adding one to the audio format means raising this count.
    EXPECT_EQ(format.size(), 9);
    EXPECT_EQ(format["codec"].toString(), "CODEC_AAC");
    EXPECT_EQ(format["sample_rate"].toInt(), 48000);
    EXPECT_EQ(format["channels"].toInt(), 2);
    EXPECT_EQ(format["sample_type"].toString(), "SAMPLE_FLOAT");
    const QJsonObject channel = object["channels"].toArray().at(0).toObject();
    EXPECT_EQ(channel["type"].toString(), "video");
    EXPECT_EQ(channel["codec"].toString(), "CODEC_H264");
    EXPECT_EQ(channel["packets"].toInt(), 100);
    EXPECT_EQ(channel["key_packets"].toInt(), 4);
    // Read as a double because toInt cannot return a number beyond the range of int. A double
    // holds this one exactly.
    EXPECT_EQ(channel["bytes"].toDouble(), 5000000000.0);
    EXPECT_EQ(channel["first_ts_us"].toInt(), 1400000);
    EXPECT_EQ(channel["last_ts_us"].toInt(), 5360000);
    // ProbeEnd::Signal shows up in three places: the interrupted flag, end and end_reason.
    EXPECT_TRUE(object["interrupted"].toBool());
    EXPECT_EQ(object["end"].toString(), "signal");
    EXPECT_EQ(object["end_reason"].toString(), "signal");
    EXPECT_EQ(object["exit_code"].toInt(), kExitNoStream);
    EXPECT_EQ(object["exit_reason"].toString(), "no_stream");
    EXPECT_EQ(object["message"].toString(), "no packet before the stop");
}

// Any type other than video gets the AAC codec. One packet is enough to make it a channel with
// data.
ChannelSummary channelOf(unsigned number, ulocip::DataPacketType type) {
    ChannelSummary summary;
    summary.counters.channel = number;
    summary.counters.type = type;
    summary.counters.codec =
        type == ulocip::DATA_PACKET_VIDEO ? ulocip::CODEC_H264 : ulocip::CODEC_AAC;
    summary.counters.packets = 1;
    return summary;
}

// The packets do not say which program they came from: a second channel of a kind is the
// sign of a stream with several programs, made one camera by the layout rule.
TEST(Reports, TextGivesTheLayoutRuleForASecondChannelOfAKind) {
    constexpr char kRule[] = "numbering every video stream first, then every audio stream";
    ProbeReport report;
    // One video and one audio channel are the plain case, in which the rule must not appear.
    report.channels = {channelOf(0, ulocip::DATA_PACKET_VIDEO),
                       channelOf(1, ulocip::DATA_PACKET_AUDIO)};
    EXPECT_EQ(probeReportAsText(report).find(kRule), std::string::npos);
    for (const ulocip::DataPacketType second :
         {ulocip::DATA_PACKET_VIDEO, ulocip::DATA_PACKET_AUDIO}) {
        report.channels.push_back(channelOf(2, second));
        EXPECT_NE(probeReportAsText(report).find(kRule), std::string::npos);
        // Taking the third channel off again gives both rounds the same starting pair, so each
        // kind is tested as the only one doubled.
        report.channels.pop_back();
    }
}

// With the association table read, the programs are named, and the choice of one.
TEST(Reports, TextNamesTheProgramsOfATransportStream) {
    ProbeReport report;
    // The text is rendered three times: two programs with none chosen, two with program 2 chosen,
    // and a single one.
    report.transportStream = true;
    report.programs = {1, 2};
    report.channels = {channelOf(0, ulocip::DATA_PACKET_VIDEO),
                       channelOf(1, ulocip::DATA_PACKET_VIDEO)};
    const std::string text = probeReportAsText(report);
    EXPECT_NE(text.find("carries 2 programs (1, 2)"), std::string::npos) << text;
    EXPECT_NE(text.find("program=N"), std::string::npos) << text;
    report.chosenProgram = 2;
    EXPECT_NE(probeReportAsText(report).find("the camera is program 2 alone"), std::string::npos);
    // chosenProgram is still 2 here, yet with a single program in the list the text must not
    // mention programs at all.
    report.programs = {1};
    EXPECT_EQ(probeReportAsText(report).find("program"), std::string::npos);
}

TEST(Reports, NameTheInterfacesWhoseDatagramsThePlugInDoesNotMerge) {
    ProbeReport report;
    EXPECT_EQ(probeReportAsText(report).find("does not merge"), std::string::npos);
    // An absent key would read as undefined and differ from an empty array, so the key must be
    // there even with nothing to list.
    EXPECT_EQ(parseObject(probeReportAsJson(report, {}))["interfaces_with_other_content"],
              QJsonArray());
    report.interfacesWithOtherContent = {"eth1", "eth2"};
    EXPECT_NE(probeReportAsText(report).find("other datagrams on eth1, eth2"), std::string::npos);
    EXPECT_EQ(parseObject(probeReportAsJson(report, {}))["interfaces_with_other_content"],
              QJsonArray({"eth1", "eth2"}));
}

TEST(Reports, TextSaysWhenTheListedAudioCarriedNoData) {
    constexpr char kNoData[] = "audio stream (CODEC_AAC) that carried no data";
    ProbeReport report;
    report.opens = 1;
    report.audioEnabled = true;
    // The optional must hold a value before codec is set through it on the next line.
    report.audioFormat = ulocip::AudioFormat{};
    report.audioFormat->codec = ulocip::CODEC_AAC;
    report.channels = {channelOf(0, ulocip::DATA_PACKET_VIDEO)};
    EXPECT_NE(probeReportAsText(report).find(kNoData), std::string::npos);
    // Audio that arrived, audio that was not asked for, or no audio stream at all: nothing.
    report.channels.push_back(channelOf(1, ulocip::DATA_PACKET_AUDIO));
    EXPECT_EQ(probeReportAsText(report).find("carried no data"), std::string::npos);
    report.channels.pop_back();
    report.audioEnabled = false;
    EXPECT_EQ(probeReportAsText(report).find("carried no data"), std::string::npos);
    report.audioEnabled = true;
    // The format is still present here; CODEC_NONE alone marks that there is no audio stream.
    report.audioFormat->codec = ulocip::CODEC_NONE;
    EXPECT_EQ(probeReportAsText(report).find("carried no data"), std::string::npos);
}

}  // namespace
}  // namespace plugin_host
