#pragma once

#include <memory>

#include "camera_integration.h"
#include "ref_counted.h"

class GenericMulticastMediaEncoder;
class GenericMulticastPlugin;

// One configured multicast camera: its record, its one read-only parameter (the URL)
// and its one encoder. Everything a real camera adds is answered as absent.
class GenericMulticastCameraManager
    : public ulopt::RefCounted<ulocip::BaseCameraManager3, ulocip::IID_BaseCameraManager,
                               ulocip::IID_BaseCameraManager2, ulocip::IID_BaseCameraManager3> {
public:
    static constexpr unsigned int kGenericMulticastCapabilities = 0x8690;
    static constexpr const char kMulticastUrlParamId[] = "/main/multicast_url";

    explicit GenericMulticastCameraManager(const ulocip::CameraInfo& info);
    ~GenericMulticastCameraManager() override;
    GenericMulticastCameraManager(const GenericMulticastCameraManager&) = delete;
    GenericMulticastCameraManager& operator=(const GenericMulticastCameraManager&) = delete;

    int getEncoderCount(int* count) const override;
    int getEncoder(int index, ulocip::CameraMediaEncoder** encoder) override;
    int getCameraInfo(ulocip::CameraInfo* info) const override;
    int getCameraCapabilities(unsigned int* capabilities) const override;
    void setCredentials(const char* login, const char* password) override;
    int setAudioEnabled(int enabled) override;
    ulocip::PtzManager* getPtzManager() const override;
    ulocip::CameraMotionDataProvider* getCameraMotionDataProvider() const override;
    ulocip::CameraRelayIOManager* getCameraRelayIOManager() const override;
    void getLastErrorString(char* errorString) const override;

    int createDtsArchiveReader(ulocip::DtsArchiveReader** reader) const override;
    int find(ulocip::ArchiveSearchOptions* searchOptions,
             ulocip::TimePeriods** result) const override;
    int setMotionMask(ulocip::Picture* motionMask) override;

    const char* getParametersDescriptionXML() const override;
    int getParamValue(const char* paramId, char* valueBuffer, int* bufferSize) const override;
    int setParamValue(const char* paramId, const char* value) override;

    const ulocip::CameraInfo& info() const;
    bool isAudioEnabled() const;
    // Length of the stored URL text. The record came from the host unexamined, so the
    // length never runs past the field even if the host left it unterminated.
    std::size_t urlLength() const;

private:
    GenericMulticastPlugin* m_plugin;
    ulocip::CameraInfo m_info;
    unsigned int m_capabilities;
    std::unique_ptr<GenericMulticastMediaEncoder> m_encoder;
    bool m_audioEnabled;
};
