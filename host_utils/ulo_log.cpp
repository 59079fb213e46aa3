#include "ulo_log.h"

#include <QtGlobal>

namespace ulo {
namespace utils {
namespace log {

const QChar Message::kSpace = QLatin1Char(' ');

Message::Message(const char* text) : QString(QString::fromUtf8(text)) {}

Message::Message(const QString& text) : QString(text) {}

Message Message::arg(int value, int fieldWidth, int base, const QChar& fill) const {
    return Message(QString::arg(value, fieldWidth, base, fill));
}

Message Message::arg(const QString& text, int fieldWidth, const QChar& fill) const {
    return Message(QString::arg(text, fieldWidth, fill));
}

}  // namespace log

QString toString(const char* text) {
    return QString::fromUtf8(text);
}

void logAssert(const log::Message& text) {
    // A failed consistency check is not fatal: the caller carries on after it, so it is a
    // warning rather than a critical message (which QT_FATAL_CRITICALS would turn into an abort).
    qWarning("%s", qUtf8Printable(text));
}

}  // namespace utils
}  // namespace ulo
