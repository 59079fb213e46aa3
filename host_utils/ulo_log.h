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
// All four parts are put in with one substitution, so a "%1" inside a file name, a
// condition or the message stays as it is instead of taking the next part's place.
template <typename MessageType>
MessageType assertLog(const char* file, int line, const char* condition,
                      const MessageType& message) {
    const MessageType lineText = MessageType("%1").arg(line, 0, 10, MessageType::kSpace);
    const MessageType text(QStringLiteral("ASSERTION FAILED: %1:%2 (%3) %4")
                               .arg(toString(file), lineText, toString(condition),
                                    static_cast<const QString&>(message)));
    logAssert(text);
    return text;
}

}  // namespace utils
}  // namespace ulo
