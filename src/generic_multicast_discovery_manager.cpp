#include "generic_multicast_discovery_manager.h"

#include <cstring>
#include <new>

#include <QByteArray>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QString>
#include <QUrl>

#include "camera_address.h"
#include "generic_multicast_camera_manager.h"
#include "generic_multicast_plugin.h"

namespace {

// Copies text up to its NUL or the field's last byte, whichever comes first. The field
// was zeroed beforehand, so it stays terminated; a null text leaves it empty.
template <std::size_t FieldSize>
void copyBounded(char (&field)[FieldSize], const char* text) {
    if (!text) {
        return;
    }
    std::memcpy(field, text, ::strnlen(text, FieldSize - 1));
}

}  // namespace

GenericMulticastDiscoveryManager::GenericMulticastDiscoveryManager()
    : RefCounted(GenericMulticastPlugin::instance()->refManager()) {}

void GenericMulticastDiscoveryManager::getVendorName(char* vendorName) const {
    std::memcpy(vendorName, GenericMulticastPlugin::kName, sizeof GenericMulticastPlugin::kName);
}

int GenericMulticastDiscoveryManager::findCameras(ulocip::CameraInfo*, const char*) {
    return 0;
}

int GenericMulticastDiscoveryManager::checkHostAddress(ulocip::CameraInfo* cameras,
                                                       const char* address, const char* login,
                                                       const char* password) {
    try {
        const QByteArray rawAddress(address);
        // The receive path reads the address the same way: an address whose sender and
        // interface choices cannot be read one way only would receive from the wrong senders.
        if (!multicast::readCameraAddress(rawAddress).address) {
            return 0;
        }
        const QUrl url(QString::fromUtf8(rawAddress), QUrl::TolerantMode);
        // Everything that allocates happens before the record is touched, so a failure
        // leaves the caller's record as it was.
        const QByteArray uniqueId =
            QCryptographicHash::hash(rawAddress, QCryptographicHash::Md5).toHex();
        const QByteArray modelName = modelNameOf(url);

        ulocip::CameraInfo& camera = cameras[0];
        std::memset(&camera, 0, sizeof camera);
        copyBounded(camera.uniqueId, uniqueId.constData());
        copyBounded(camera.url, address);
        copyBounded(camera.login, login);
        copyBounded(camera.password, password);
        copyBounded(camera.modelName, modelName.constData());
        copyBounded(camera.auxText, kAuxText);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int GenericMulticastDiscoveryManager::fromMDNSData(const char*, const unsigned char*, int,
                                                   ulocip::CameraInfo*) {
    return 0;
}

int GenericMulticastDiscoveryManager::fromUpnpData(const char*, int, ulocip::CameraInfo*) {
    return 0;
}

ulocip::BaseCameraManager* GenericMulticastDiscoveryManager::createCameraManager(
    const ulocip::CameraInfo& info) {
    // The new manager's one reference passes to the host.
    return new (std::nothrow) GenericMulticastCameraManager(info);
}

int GenericMulticastDiscoveryManager::getReservedModelList(char**, int* count) {
    *count = 0;
    return ulocip::RESULT_OK;
}

QByteArray GenericMulticastDiscoveryManager::modelNameOf(const QUrl& url) {
    const QString fileName = url.fileName();
    return (fileName.isEmpty() ? url.toString() : fileName).toUtf8();
}
