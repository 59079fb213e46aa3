#include "plugin_session.h"

#include <dlfcn.h>

namespace bench {

namespace {

template <typename Interface>
Reference<Interface> query(ulopl::PluginInterface* object, const ulopl::ULO_GUID& id) {
    return Reference<Interface>(static_cast<Interface*>(object->queryInterface(id)));
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        m_error = ::dlerror();
        return;
    }
    const auto create = reinterpret_cast<CreateULOPluginInstanceFunction>(
        ::dlsym(m_handle, kCreatePluginInstanceSymbol));
    if (!create) {
        m_error = "no entry point in " + path;
        return;
    }
    m_plugin.reset(create());
    if (!m_plugin) {
        m_error = "the plug-in made no instance";
        return;
    }
    m_discovery =
        query<ulocip::CameraDiscoveryManager>(m_plugin.get(), ulocip::IID_CameraDiscoveryManager);
    if (!m_discovery) {
        m_error = "the plug-in has no discovery manager";
    }
}

PluginLibrary::~PluginLibrary() {
    m_discovery.reset();
    m_plugin.reset();
    if (m_handle) {
        ::dlclose(m_handle);
    }
}

CameraSession::CameraSession(const PluginLibrary& library, const std::string& url, bool audio) {
    ulocip::CameraInfo info{};
    if (library.discovery()->checkHostAddress(&info, url.c_str(), "", "") != 1) {
        m_error = "address refused: " + url;
        return;
    }
    m_manager.reset(library.discovery()->createCameraManager(info));
    if (!m_manager) {
        m_error = "no camera manager for " + url;
        return;
    }
    m_manager->setAudioEnabled(audio ? 1 : 0);
    ulocip::CameraMediaEncoder* encoder = nullptr;
    if (m_manager->getEncoder(0, &encoder) != ulocip::RESULT_OK || !encoder) {
        m_error = "no encoder for " + url;
        return;
    }
    const Reference<ulocip::CameraMediaEncoder> firstEncoder(encoder);
    m_encoder = query<ulocip::CameraMediaEncoder2>(encoder, ulocip::IID_CameraMediaEncoder2);
    if (!m_encoder) {
        m_error = "the encoder offers no live stream";
    }
}

CameraSession::~CameraSession() {
    // The host's order: reader, encoder, then the manager that owns both.
    m_reader.reset();
    m_encoder.reset();
    m_manager.reset();
}

bool CameraSession::openStream() {
    if (!m_encoder) {
        return false;
    }
    m_reader.reset();
    m_reader.reset(m_encoder->getLiveStreamReader());
    if (!m_reader) {
        m_error = "the live stream did not open";
    }
    return m_reader != nullptr;
}

bool CameraSession::readOne(StreamCounts* counts) {
    ulocip::MediaDataPacket* packet = nullptr;
    counts->lastResult = m_reader->getNextData(&packet);
    if (counts->lastResult != ulocip::RESULT_OK) {
        return false;
    }
    const Reference<ulocip::MediaDataPacket> held(packet);
    switch (packet->type()) {
        case ulocip::DATA_PACKET_VIDEO:
            ++counts->videoPackets;
            break;
        case ulocip::DATA_PACKET_AUDIO:
            ++counts->audioPackets;
            break;
        default:
            ++counts->otherPackets;
            break;
    }
    counts->payloadBytes += packet->dataSize();
    return true;
}

}  // namespace bench
