/*
 * Answers the host's calls for one camera out of a private copy of its record. The settings
 * document is assembled at compile time, and the URL parameter is read straight from the record.
 * The encoder is created on the first request and handed out again on later ones, while the
 * manager keeps ownership. The plug-in reference taken in the constructor is given back in the
 * destructor, after the encoder is gone.
 */
#include "generic_multicast_camera_manager.h"

#include <array>
#include <cstring>
#include <new>

#include "generic_multicast_media_encoder.h"
#include "generic_multicast_plugin.h"

namespace {

// The host lays out the camera's settings page from this document. Its exact text,
// runs of spaces included, is what the host was made against.
struct DocumentPiece {
    const char* text;
    // Number of spaces written after the text, before the next piece begins.
    std::size_t spacesAfter;
};

constexpr DocumentPiece kParameterDocumentPieces[] = {
    {"<?xml version=\"1.0\"?>", 46},
    {"<plugin", 71},
    {"name=\"GenericMulticastPlugin\"", 39},
    {"version=\"1\"", 57},
    {"unique_id=\"5f41750e-d2f2-4056-928e-a01a833cceae\">", 15},
    {"<parameters>", 62},
    {"<group name=\"Main\">", 53},
    {"<param", 68},
    {"name=\"multicast_url\"", 48},
    {"description=\"Multicast URL\"", 41},
    {"dataType=\"String\"", 51},
    {"readOnly=\"true\"/>", 43},
    {"</group>", 58},
    {"</parameters>", 53},
    {"</plugin>", 0},
};

// Written out because std::strlen is not guaranteed to work in a constant expression.
constexpr std::size_t textLength(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

constexpr std::size_t parameterDocumentLength() {
    std::size_t length = 0;
    for (const DocumentPiece& piece : kParameterDocumentPieces) {
        length += textLength(piece.text) + piece.spacesAfter;
    }
    return length;
}

constexpr std::size_t kParameterDocumentLength = parameterDocumentLength();
// Stops the build when an edit to the pieces changes the total. The first piece gives 21
// characters and 46 spaces, so the second starts at offset 67. A longer text needs as many fewer
// spaces to pass.
static_assert(kParameterDocumentLength == 970, "the host expects a 970-character document");

// The array is zeroed first and has one element more than the pieces fill, so the untouched last
// element is the terminating NUL.
constexpr std::array<char, kParameterDocumentLength + 1> buildParameterDocument() {
    std::array<char, kParameterDocumentLength + 1> document{};
    std::size_t at = 0;
    for (const DocumentPiece& piece : kParameterDocumentPieces) {
        for (const char* c = piece.text; *c != '\0'; ++c) {
            document[at++] = *c;
        }
        for (std::size_t i = 0; i < piece.spacesAfter; ++i) {
            document[at++] = ' ';
        }
    }
    return document;
}

constexpr std::array<char, kParameterDocumentLength + 1> kParameterDocument =
    buildParameterDocument();

// The whole id has to match, case included.
bool isMulticastUrlParam(const char* paramId) {
    return std::strcmp(paramId, GenericMulticastCameraManager::kMulticastUrlParamId) == 0;
}

}  // namespace

// The record is copied, so the caller's may go away afterwards. Audio stays off until the host
// enables it.
GenericMulticastCameraManager::GenericMulticastCameraManager(const ulocip::CameraInfo& info)
    : m_plugin(GenericMulticastPlugin::instance()),
      m_info(info),
      m_capabilities(kGenericMulticastCapabilities),
      m_audioEnabled(false) {
    // Keeps the plug-in object alive for as long as this camera exists.
    if (m_plugin) {
        m_plugin->addRef();
    }
}

// Member destructors run after this body, so without the explicit reset the encoder would outlive
// the plug-in reference released here.
GenericMulticastCameraManager::~GenericMulticastCameraManager() {
    // The encoder, and the reader with it, go before the plug-in reference they rely on.
    m_encoder.reset();
    if (m_plugin) {
        m_plugin->releaseRef();
    }
}

int GenericMulticastCameraManager::getEncoderCount(int* count) const {
    *count = 1;
    return ulocip::RESULT_OK;
}

// Index 0 is the sole valid one, in step with the count of 1 reported by getEncoderCount. Failures
// leave the caller's pointer unwritten.
int GenericMulticastCameraManager::getEncoder(int index, ulocip::CameraMediaEncoder** encoder) {
    if (index != 0) {
        return ulocip::RESULT_BAD_ENCODER_INDEX;
    }
    if (!m_encoder) {
        // The encoder's initial reference is this manager's; it is never released, the
        // manager destroys the encoder outright.
        m_encoder.reset(new (std::nothrow) GenericMulticastMediaEncoder(this));
        // The non-throwing new gives null when memory runs out. Nothing is kept then, so a later
        // call tries again.
        if (!m_encoder) {
            return ulocip::RESULT_NOT_READY;
        }
    }
    // Each successful call adds a reference for its caller, on top of the initial one that stays
    // with the manager.
    m_encoder->addRef();
    *encoder = m_encoder.get();
    return ulocip::RESULT_OK;
}

int GenericMulticastCameraManager::getCameraInfo(ulocip::CameraInfo* info) const {
    std::memcpy(info, &m_info, sizeof m_info);
    return ulocip::RESULT_OK;
}

int GenericMulticastCameraManager::getCameraCapabilities(unsigned int* capabilities) const {
    *capabilities = m_capabilities;
    return ulocip::RESULT_OK;
}

void GenericMulticastCameraManager::setCredentials(const char*, const char*) {}

// Any nonzero value switches audio on. The flag is just stored here and read back through
// isAudioEnabled.
int GenericMulticastCameraManager::setAudioEnabled(int enabled) {
    m_audioEnabled = enabled != 0;
    return ulocip::RESULT_OK;
}

ulocip::PtzManager* GenericMulticastCameraManager::getPtzManager() const {
    return nullptr;
}

ulocip::CameraMotionDataProvider* GenericMulticastCameraManager::getCameraMotionDataProvider()
    const {
    return nullptr;
}

ulocip::CameraRelayIOManager* GenericMulticastCameraManager::getCameraRelayIOManager() const {
    return nullptr;
}

// Writes the terminator alone, so the buffer needs room for at least one byte.
void GenericMulticastCameraManager::getLastErrorString(char* errorString) const {
    errorString[0] = '\0';
}

int GenericMulticastCameraManager::createDtsArchiveReader(ulocip::DtsArchiveReader**) const {
    return ulocip::RESULT_NOT_SUPPORTED;
}

int GenericMulticastCameraManager::find(ulocip::ArchiveSearchOptions*,
                                        ulocip::TimePeriods**) const {
    return ulocip::RESULT_NOT_SUPPORTED;
}

int GenericMulticastCameraManager::setMotionMask(ulocip::Picture*) {
    return ulocip::RESULT_NOT_SUPPORTED;
}

// The text has static storage: the pointer stays valid after this camera is gone and is not the
// caller's to free.
const char* GenericMulticastCameraManager::getParametersDescriptionXML() const {
    return kParameterDocument.data();
}

// bufferSize carries the capacity in and the needed size out, terminator included. A 20-character
// URL with a capacity of 20 returns RESULT_BUFFER_TOO_SMALL, sets the size to 21 and leaves the
// buffer untouched; a second call with 21 bytes succeeds.
int GenericMulticastCameraManager::getParamValue(const char* paramId, char* valueBuffer,
                                                 int* bufferSize) const {
    if (!isMulticastUrlParam(paramId)) {
        return ulocip::RESULT_UNKNOWN_PARAM;
    }
    // Taken before the same variable is overwritten with the needed size.
    const int capacity = *bufferSize;
    const int needed = static_cast<int>(urlLength()) + 1;
    *bufferSize = needed;
    if (needed > capacity) {
        return ulocip::RESULT_BUFFER_TOO_SMALL;
    }
    std::memcpy(valueBuffer, m_info.url, needed - 1);
    // Written explicitly because the stored field may have no terminator to copy.
    valueBuffer[needed - 1] = '\0';
    return ulocip::RESULT_OK;
}

int GenericMulticastCameraManager::setParamValue(const char* paramId, const char*) {
    return isMulticastUrlParam(paramId) ? ulocip::RESULT_PARAM_READ_ONLY
                                        : ulocip::RESULT_UNKNOWN_PARAM;
}

const ulocip::CameraInfo& GenericMulticastCameraManager::info() const {
    return m_info;
}

bool GenericMulticastCameraManager::isAudioEnabled() const {
    return m_audioEnabled;
}

// The field's last byte is left out of the search, so a field filled to the end yields its size
// less one.
std::size_t GenericMulticastCameraManager::urlLength() const {
    return ::strnlen(m_info.url, sizeof m_info.url - 1);
}
