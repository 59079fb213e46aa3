/*
 * Formats a failed assertion's place, condition and message into one text, logs it and returns it.
 * Execution goes on afterwards: nothing here aborts.
 */
#pragma once

#include <QChar>
#include <QString>

namespace ulo {
namespace utils {
namespace log {

class Message : public QString {
public:
    static const QChar kSpace;

    Message(const char* text);
    Message(const QString& text);

    // Hides every QString::arg overload, which is why assertLog casts to QString for its text
    // arguments.
    Message arg(int value, int fieldWidth, int base, const QChar& fill) const;
};

}  // namespace log

QString toString(const char* text);

void logAssert(const log::Message& text);

template <typename MessageType>
MessageType assertLog(const char* file, int line, const char* condition,
                      const MessageType& message) {
    MessageType text("ASSERTION FAILED: %1:%2 (%3) %4");
    text = MessageType(static_cast<const QString&>(text).arg(toString(file)));
    text = text.arg(line, 0, 10, MessageType::kSpace);
    text = MessageType(static_cast<const QString&>(text).arg(toString(condition)));
    // Each arg fills the lowest marker left, so the order matters; with the message last, its own
    // percent signs stay untouched.
    text = MessageType(static_cast<const QString&>(text).arg(static_cast<const QString&>(message)));
    logAssert(text);
    return text;
}

}  // namespace utils
}  // namespace ulo
