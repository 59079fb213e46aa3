#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace test_support {

// Routes the host's log (Qt's message handler) into a list while it lives; messages may
// come from any thread.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    QStringList texts() const;
    // How many logged texts contain the fragment.
    int count(const QString& fragment) const;
    QtMsgType lastType() const;
};

}  // namespace test_support
