/*
 * Checks the exact text that assertLog builds, returns and logs, then the two helpers behind such
 * text: Message's placeholder filling and the conversion from UTF-8. The assertion cases are a
 * table run through one parameterised body, which compares both the returned and the logged text
 * with the same expected string.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "captured_log.h"
#include "ulo_log.h"

namespace {

using ulo::utils::log::Message;

struct AssertionCase {
    const char* file;
    int line;
    const char* condition;
    const char* message;
    const char* expected;
};

class AssertionText : public ::testing::TestWithParam<AssertionCase> {};

TEST_P(AssertionText, IsBuiltExactlyAndLoggedOnce) {
    const AssertionCase& c = GetParam();
    // Has to exist before assertLog runs, or the warning would go by uncaught.
    const test_support::CapturedLog log;
    const Message text = ulo::utils::assertLog(c.file, c.line, c.condition, Message(c.message));
    EXPECT_EQ(text.toStdString(), c.expected);
    const QStringList logged = log.texts();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.front().toStdString(), c.expected);
    EXPECT_EQ(log.lastType(), QtWarningMsg);
}

// Placeholders inside the file, condition or message must come out literally: filling a pattern by
// chained arg calls would put later values into a "%1" that an earlier value brought in. An empty
// message still leaves the space after the parenthesis.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AssertionText,
    ::testing::Values(
        AssertionCase{"src/generic_multicast_io_device.cpp", 42, "openMode == ReadOnly",
                      "Device opened for writing",
                      "ASSERTION FAILED: src/generic_multicast_io_device.cpp:42 (openMode == "
                      "ReadOnly) Device opened for writing"},
        AssertionCase{"a.cpp", 0, "x", "", "ASSERTION FAILED: a.cpp:0 (x) "},
        AssertionCase{"a.cpp", -7, "x", "m", "ASSERTION FAILED: a.cpp:-7 (x) m"},
        AssertionCase{"dir%1/b%2.cpp", 12, "c", "d", "ASSERTION FAILED: dir%1/b%2.cpp:12 (c) d"},
        AssertionCase{"f.cpp", 3, "s == \"%1\"", "m", "ASSERTION FAILED: f.cpp:3 (s == \"%1\") m"},
        AssertionCase{"f.cpp", 3, "c", "%1 %2 %3 %4 left as is",
                      "ASSERTION FAILED: f.cpp:3 (c) %1 %2 %3 %4 left as is"},
        AssertionCase{"f.cpp", 2147483647, "", "\xc3\xa9t\xc3\xa9",
                      "ASSERTION FAILED: f.cpp:2147483647 () \xc3\xa9t\xc3\xa9"}));

// The lowest number is filled first, wherever it stands: 255 in base 16, padded to six, replaces
// %1 and leaves %2. In the second chain 5 becomes two spaces and a digit at %1, so "x" goes to %2.
TEST(Message, IntegerArgFillsLowestPlaceholderWithWidthBaseAndFill) {
    const Message text("%2 then %1");
    EXPECT_EQ(text.arg(255, 6, 16, QChar('0')).toStdString(), "%2 then 0000ff");
    EXPECT_EQ(text.arg(5, 3, 10, Message::kSpace).arg(QString("x")).toStdString(), "x then   5");
}

TEST(ToString, ConvertsUtf8AndNull) {
    EXPECT_EQ(ulo::utils::toString("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_TRUE(ulo::utils::toString(nullptr).isEmpty());
}

}  // namespace
