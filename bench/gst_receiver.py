#!/usr/bin/python3
"""GStreamer peer: udpsrc ! tsdemux ! fakesink, one fakesink per elementary stream.

The pipeline runs entirely inside GStreamer; Python only builds it, waits, and at the end
reads each sink's own "stats" counters, so no per-buffer callback adds to the cost being
measured. tsdemux pushes one buffer per PES packet: one per frame for video, one per PES
(several AAC frames) for audio. SIGINT or SIGTERM sends EOS, so tsdemux flushes what it
holds, and the counts are printed as one JSON object.
"""

import argparse
import json
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--group", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--buffer-size", type=int, default=4194304)
    parser.add_argument("--idle-timeout", type=float, default=2.0,
                        help="seconds without data, after the first datagram, that end the run")
    parser.add_argument("--start-timeout", type=float, default=60.0)
    args = parser.parse_args()

    Gst.init(None)
    pipeline = Gst.parse_launch(
        f"udpsrc name=source address={args.group} port={args.port} "
        f"buffer-size={args.buffer_size} timeout={int(args.idle_timeout * Gst.SECOND)} "
        "! tsdemux name=demux")
    demux = pipeline.get_by_name("demux")
    sinks = {}

    def on_pad_added(_element, pad):
        sink = Gst.ElementFactory.make("fakesink")
        sink.set_property("sync", False)
        sink.set_property("async", False)
        sink.set_property("silent", True)
        sink.set_property("enable-last-sample", False)
        pipeline.add(sink)
        sink.sync_state_with_parent()
        pad.link(sink.get_static_pad("sink"))
        sinks[pad.get_name()] = sink

    demux.connect("pad-added", on_pad_added)

    stop = {"requested": False}

    def request_stop(_signal, _frame):
        stop["requested"] = True

    signal.signal(signal.SIGINT, request_stop)
    signal.signal(signal.SIGTERM, request_stop)

    pipeline.set_state(Gst.State.PLAYING)
    bus = pipeline.get_bus()
    error = None
    waited = 0.0
    step = 0.1
    while not stop["requested"]:
        message = bus.timed_pop_filtered(
            int(step * Gst.SECOND),
            Gst.MessageType.ERROR | Gst.MessageType.EOS | Gst.MessageType.ELEMENT)
        waited += step
        if message is None:
            if not sinks and waited > args.start_timeout:
                break
            continue
        if message.type == Gst.MessageType.ERROR:
            error = message.parse_error()[0].message
            break
        if message.type == Gst.MessageType.EOS:
            break
        structure = message.get_structure()
        # udpsrc posts this after its timeout without data; before the first datagram
        # there are no sinks yet, and waiting goes on.
        if structure is not None and structure.get_name() == "GstUDPSrcTimeout" and sinks:
            break

    pipeline.send_event(Gst.Event.new_eos())
    bus.timed_pop_filtered(3 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    counts = {"video_frames": 0, "audio_frames": 0, "other_packets": 0}
    for name, sink in sinks.items():
        rendered = sink.get_property("stats").get_value("rendered")
        key = ("video_frames" if name.startswith("video") else
               "audio_frames" if name.startswith("audio") else "other_packets")
        counts[key] += rendered
    pipeline.set_state(Gst.State.NULL)
    report = {"receiver": "gstreamer", "audio_unit": "pes"}
    report.update(counts)
    if error:
        report["error"] = error
    print(json.dumps(report))
    return 0 if error is None else 1


if __name__ == "__main__":
    sys.exit(main())
