/*
 * Builds log messages on top of QString and writes assertion texts to stderr as UTF-8 lines.
 */
#include "ulo_log.h"

#include <cstdio>

namespace ulo {
namespace utils {
namespace log {

const QChar Message::kSpace(' ');

Message::Message(const char* text) : QString(QString::fromUtf8(text)) {}

Message::Message(const QString& text) : QString(text) {}

// Wraps QString's result again so that the chain keeps the type Message, whose own arg can follow.
Message Message::arg(int value, int fieldWidth, int base, const QChar& fill) const {
    return Message(QString::arg(value, fieldWidth, base, fill));
}

}  // namespace log

QString toString(const char* text) {
    return QString::fromUtf8(text);
}

void logAssert(const log::Message& text) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

}  // namespace utils
}  // namespace ulo
