#pragma once

#include <QChar>
#include <QString>

namespace ulo {
namespace utils {
namespace log {

// A log text; arg() fills the lowest-numbered %n placeholder still in the text.
class Message : public QString {
public:
    static const QChar kSpace;

    Message(const char* text);
    Message(const QString& text);

    Message arg(int value, int fieldWidth, int base, const QChar& fill) const;
    Message arg(const QString& text, int fieldWidth = 0, const QChar& fill = kSpace) const;
};

}  // namespace log

QString toString(const char* text);

// Writes an assertion text to the host's log (Qt's message handler) and returns.
void logAssert(const log::Message& text);

// Builds "ASSERTION FAILED: file:line (condition) message", logs it and returns it.
template <typename MessageType>
MessageType assertLog(const char* file, int line, const char* condition,
                      const MessageType& message) {
    const MessageType text = MessageType("ASSERTION FAILED: %1:%2 (%3) %4")
                                 .arg(toString(file), 0, MessageType::kSpace)
                                 .arg(line, 0, 10, MessageType::kSpace)
                                 .arg(toString(condition), 0, MessageType::kSpace)
                                 .arg(static_cast<const QString&>(message), 0, MessageType::kSpace);
    logAssert(text);
    return text;
}

}  // namespace utils
}  // namespace ulo
