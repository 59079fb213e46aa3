#pragma once

#include <memory>

#include "camera_integration.h"
#include "ref_counted.h"

class GenericMulticastCameraManager;
class GenericMulticastStreamReader;

// The camera's one stream. It makes the stream reader on first demand and reopens it
// whenever the host asks for the live stream; picture settings are accepted and ignored.
class GenericMulticastMediaEncoder
    : public ulopt::RefCounted<ulocip::CameraMediaEncoder2, ulocip::IID_CameraMediaEncoder,
                               ulocip::IID_CameraMediaEncoder2> {
public:
    // The manager owns this encoder and outlives it, so no reference is held on it.
    explicit GenericMulticastMediaEncoder(GenericMulticastCameraManager* cameraManager);
    ~GenericMulticastMediaEncoder() override;
    GenericMulticastMediaEncoder(const GenericMulticastMediaEncoder&) = delete;
    GenericMulticastMediaEncoder& operator=(const GenericMulticastMediaEncoder&) = delete;

    int getMediaUrl(char* urlBuffer) const override;
    int getResolutionList(ulocip::ResolutionInfo* resolutions, int* count) const override;
    int getMaxBitrate(int* bitrate) const override;
    int setResolution(const ulocip::Resolution& resolution) override;
    int setFps(const float& fps, float* selectedFps) override;
    int setBitrate(int bitrate, int* selectedBitrate) override;

    ulocip::StreamReader* getLiveStreamReader() override;
    int getAudioFormat(ulocip::AudioFormat* audioFormat) const override;

private:
    bool createReader();

    GenericMulticastCameraManager* m_cameraManager;
    std::unique_ptr<GenericMulticastStreamReader> m_reader;
};
