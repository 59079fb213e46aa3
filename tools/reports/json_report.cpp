/*
 * Builds the program's results as compact JSON documents. Small helpers each turn one structure
 * into a QJsonObject, reportObject and exitObject combine them for one camera, and the exported
 * functions add what their kind of document needs and serialise it. Exit details are added to each
 * camera's object and, in a run of several cameras, to the enclosing document too. Most values
 * that are unknown become null, while a few blocks, such as "recording", are left out instead, so
 * a reader has to handle both.
 */
#include "reports/json_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "reports/codec_names.h"

namespace plugin_host {

namespace {

// The length is passed along, so a NUL byte inside the string does not cut it short. Bytes that
// are not valid UTF-8 come out as replacement characters.
QString text(const std::string& value) {
    return QString::fromUtf8(value.data(), static_cast<int>(value.size()));
}

// QJsonValue has constructors for int, qint64 and double, among which a long or an unsigned
// argument would be ambiguous. Going through long long settles on the 64-bit one.
QJsonValue integer(long long value) {
    return QJsonValue(static_cast<qint64>(value));
}

// "no_stream", "stream_ended", "packets", "seconds" or "signal".
const char* probeEndName(ProbeEnd end) {
    switch (end) {
        case ProbeEnd::NoStream:
            return "no_stream";
        case ProbeEnd::StreamEnded:
            return "stream_ended";
        case ProbeEnd::PacketLimit:
            return "packets";
        case ProbeEnd::TimeUp:
            return "seconds";
        case ProbeEnd::Signal:
            break;
    }
    // Shared by Signal and by a value outside the enumeration, so the result is never null.
    return "signal";
}

QJsonObject cameraObject(const ulocip::CameraInfo& camera) {
    QJsonObject object;
    object["model_name"] = text(recordText(camera.modelName));
    object["spare_text"] = text(recordText(camera.spareText));
    object["unique_id"] = text(recordText(camera.uniqueId));
    object["url"] = text(recordText(camera.url));
    object["aux_text"] = text(recordText(camera.auxText));
    object["login"] = text(recordText(camera.login));
    // Only whether a password is present is reported, never its text: a first byte of NUL means
    // that there is none. The login, in contrast, is written out.
    object["password_set"] = camera.password[0] != '\0';
    return object;
}

// Codec and sample type are written by name, the other fields as the numbers they hold. A codec
// without a table entry therefore shows as CODEC_UNKNOWN and its number is lost.
QJsonObject audioFormatObject(const ulocip::AudioFormat& format) {
    QJsonObject object;
    object["codec"] = compressionTypeName(format.codec);
    object["sample_rate"] = format.sampleRate;
    object["bit_rate"] = format.bitRate;
    object["reserved4"] = format.reserved4;
    object["channels"] = format.channels;
    object["sample_type"] = sampleTypeName(format.sampleType);
    object["channel_layout"] = format.channelLayout;
    object["reserved8"] = format.reserved8;
    object["bits_per_coded_sample"] = format.bitsPerCodedSample;
    return object;
}

// The recording may be null.
QJsonObject channelObject(const ChannelSummary& summary, const RecordingReport* recording) {
    const ChannelCounters& counters = summary.counters;
    QJsonObject object;
    object["channel"] = static_cast<qint64>(counters.channel);
    object["type"] = dataPacketTypeName(counters.type);
    object["codec"] = compressionTypeName(counters.codec);
    // Tells a codec that has a host value from CODEC_NONE and unlisted values, so that readers
    // need not compare names.
    object["codec_mapped"] = hasHostCodec(counters.codec);
    object["packets"] = integer(counters.packets);
    object["key_packets"] = integer(counters.keyPackets);
    object["bytes"] = integer(static_cast<long long>(counters.bytes));
    object["first_ts_us"] = integer(counters.firstTimestampUs);
    object["last_ts_us"] = integer(counters.lastTimestampUs);
    object["mean_interval_us"] = summary.meanIntervalUs;
    object["median_interval_us"] = summary.medianIntervalUs;
    object["key_interval_packets"] = integer(counters.keyInterval);
    object["timestamp_gaps"] = integer(summary.timestampGaps);
    object["timestamp_backwards"] = integer(summary.timestampBackwards);
    // Without a recording the key is absent, which is different from a count of 0, where a
    // recording exists but holds none of this channel's packets.
    if (recording) {
        object["recorded_packets"] = integer(recording->packetsWritten(counters.channel));
    }
    return object;
}

// The compact form has no line breaks, so a document fits on one line; the caller has to end that
// line.
std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Keeps "never happened" apart from "at once": no value gives null, a measured 0.0 gives 0.
QJsonValue optionalSeconds(const std::optional<double>& seconds) {
    return seconds ? QJsonValue(*seconds) : QJsonValue();
}

QJsonObject ffmpegMessagesObject(const FfmpegMessageCounts& counts) {
    QJsonObject object;
    object["errors"] = integer(counts.errors);
    object["warnings"] = integer(counts.warnings);
    return object;
}

// Every document ends with how its exit came about: the code, its name and, unless it
// succeeded, the message that the program also writes on stderr.
void addExit(const ExitStatus& exit, QJsonObject* object) {
    (*object)["exit_code"] = exit.code;
    (*object)["exit_reason"] = exitReasonName(exit.code);
    (*object)["message"] = exit.message.empty() ? QJsonValue() : QJsonValue(text(exit.message));
}

// Describes one camera, either as a document of its own or as an element of a run's "cameras"
// array. The exit is passed in separately because the report does not hold it.
QJsonObject reportObject(const ProbeReport& report, const ExitStatus& exit) {
    QJsonObject object;
    object["url"] = text(report.url);
    object["camera"] = cameraObject(report.camera);
    object["audio_format"] =
        report.audioFormat ? QJsonValue(audioFormatObject(*report.audioFormat)) : QJsonValue();
    // Points into the report, or is null when nothing was recorded. Both the per-channel counts
    // and the "recording" block below depend on it.
    const RecordingReport* recording = report.recording ? &*report.recording : nullptr;
    QJsonArray channels;
    for (const ChannelSummary& summary : report.channels) {
        channels.append(channelObject(summary, recording));
    }
    object["channels"] = channels;
    object["reads_failed"] = integer(report.readsFailed);
    object["reconnects"] = report.reconnects;
    object["interrupted"] = report.interrupted();
    // "end" is a keyword of jq, which then needs .["end"]; "end_reason" says the same.
    object["end"] = probeEndName(report.end);
    object["end_reason"] = probeEndName(report.end);
    object["opens"] = report.opens;
    object["failed_opens"] = report.failedOpens;
    object["elapsed_s"] = report.elapsedSeconds;
    object["first_packet_s"] = optionalSeconds(report.firstPacketSeconds);
    object["first_key_frame_s"] = optionalSeconds(report.firstKeyFrameSeconds);
    object["failed_open_datagrams"] = integer(report.failedOpenDatagrams);
    object["failed_open_bytes"] = integer(report.failedOpenBytes);
    object["receive_error"] =
        report.receiveError.empty() ? QJsonValue() : QJsonValue(text(report.receiveError));
    QJsonArray otherContent;
    for (const std::string& name : report.interfacesWithOtherContent) {
        otherContent.append(text(name));
    }
    object["interfaces_with_other_content"] = otherContent;
    object["receive_buffer_bytes"] =
        report.receiveBufferBytes ? QJsonValue(*report.receiveBufferBytes) : QJsonValue();
    object["kernel_drops"] = integer(report.kernelDrops);
    object["transport_stream"] = report.transportStream;
    QJsonArray programs;
    for (const unsigned program : report.programs) {
        // QJsonValue takes no unsigned type. The 64-bit cast keeps large numbers positive:
        // 3000000000 would not fit an int.
        programs.append(static_cast<qint64>(program));
    }
    object["programs"] = programs;
    object["audio_without_data"] = report.audioWithoutData();
    // Left out, not null, when the report carries no counts of its own. probeRunAsJson writes the
    // counts it is given at the top level instead.
    if (report.ffmpegMessages) {
        object["ffmpeg_log"] = ffmpegMessagesObject(*report.ffmpegMessages);
    }
    // The block appears even when recording failed; "error" then holds the reason and is null
    // otherwise.
    if (recording) {
        QJsonObject file;
        file["path"] = text(recording->path);
        file["skipped_packets"] = integer(recording->skippedPackets);
        file["error"] =
            recording->error.empty() ? QJsonValue() : QJsonValue(text(recording->error));
        object["recording"] = file;
    }
    addExit(exit, &object);
    return object;
}

// The smallest document: the address and how it ended. It stands in for a camera without a report
// and is the base of a check result.
QJsonObject exitObject(const std::string& url, const ExitStatus& exit) {
    QJsonObject object;
    object["url"] = text(url);
    addExit(exit, &object);
    return object;
}

}  // namespace

std::string probeReportAsJson(const ProbeReport& report, const ExitStatus& exit) {
    return compact(reportObject(report, exit));
}

// Cameras keep the order they are passed in, and one without a report still gets an entry. Of
// three cameras whose second has no report, the array has three elements, the second with just
// "url", "exit_code", "exit_reason" and "message". Each element carries its camera's own exit, the
// outer object that of the whole run.
std::string probeRunAsJson(const std::vector<CameraOutcome>& cameras, const ExitStatus& exit,
                           const FfmpegMessageCounts& ffmpegMessages) {
    QJsonArray reports;
    for (const CameraOutcome& camera : cameras) {
        reports.append(camera.report ? reportObject(*camera.report, camera.exit)
                                     : exitObject(camera.url, camera.exit));
    }
    QJsonObject object;
    object["cameras"] = reports;
    object["ffmpeg_log"] = ffmpegMessagesObject(ffmpegMessages);
    addExit(exit, &object);
    return compact(object);
}

std::string exitAsJson(const std::string& url, const ExitStatus& exit) {
    return compact(exitObject(url, exit));
}

// A null camera means that the address was not accepted. The parsed address is then not read, and
// "reason" takes the place of the camera, endpoint, query keys and warnings.
std::string checkResultAsJson(const std::string& url, const ulocip::CameraInfo* camera,
                              const CheckedAddress& address, const ExitStatus& exit) {
    QJsonObject object = exitObject(url, exit);
    object["accepted"] = camera != nullptr;
    if (camera) {
        object["camera"] = cameraObject(*camera);
        object["group"] = text(address.endpoint.group);
        object["port"] = address.endpoint.port;
        // An array of objects rather than one object keyed by name, so that two entries with the
        // same key both survive, in their order.
        QJsonArray keys;
        for (const QueryKey& key : address.queryKeys) {
            keys.append(QJsonObject{
                {"key", text(key.key)}, {"value", text(key.value)}, {"used", key.used}});
        }
        object["query_keys"] = keys;
        QJsonArray warnings;
        for (const std::string& warning : address.warnings) {
            warnings.append(text(warning));
        }
        object["warnings"] = warnings;
    } else {
        // Repeats the exit's message under a second key. The two differ when it is empty:
        // "message" is then null, "reason" an empty string.
        object["reason"] = text(exit.message);
    }
    return compact(object);
}

}  // namespace plugin_host
