/*
 * Declares the host's entry point for finding cameras, which here works from an address the host
 * already has. checkHostAddress validates it and fills a record, and createCameraManager builds a
 * manager from such a record. The search, mDNS and UPnP calls report zero cameras.
 */
#pragma once

#include "camera_integration.h"
#include "ref_counted.h"

class QByteArray;
class QUrl;

// Turns camera addresses into camera records and records into camera managers.
// It has no state of its own: its references are counted on the plug-in object.
class GenericMulticastDiscoveryManager
    : public ulopt::RefCounted<ulocip::CameraDiscoveryManager, ulocip::IID_CameraDiscoveryManager> {
public:
    static constexpr const char kAuxText[] = "generic_multicast_plugin_aux";

    GenericMulticastDiscoveryManager();
    GenericMulticastDiscoveryManager(const GenericMulticastDiscoveryManager&) = delete;
    GenericMulticastDiscoveryManager& operator=(const GenericMulticastDiscoveryManager&) = delete;

    // The buffer has to hold the plug-in's name with its NUL; no size is passed to check against.
    void getVendorName(char* vendorName) const override;
    int findCameras(ulocip::CameraInfo* cameras, const char* localInterface) override;
    // Returns 1 after filling the first record, or 0 with the record untouched.
    int checkHostAddress(ulocip::CameraInfo* cameras, const char* address, const char* login,
                         const char* password) override;
    int fromMDNSData(const char* discoveredAddress, const unsigned char* mdnsResponse,
                     int mdnsResponseSize, ulocip::CameraInfo* cameras) override;
    int fromUpnpData(const char* upnpXml, int upnpXmlSize, ulocip::CameraInfo* cameras) override;
    ulocip::BaseCameraManager* createCameraManager(const ulocip::CameraInfo& info) override;
    int getReservedModelList(char** modelList, int* count) override;

private:
    // The URL's file name, or the whole URL when it has none.
    static QByteArray modelNameOf(const QUrl& url);
};
