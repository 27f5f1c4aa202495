/*
 * Checks the log line format, the memory logger that holds messages before the log file is set up,
 * and the replay of those messages into the file logger. The expected lines are regular
 * expressions built from one shared stamp pattern, since the time and thread of real messages
 * vary. Only the format test uses a message with a fixed time and thread and can compare the text
 * exactly. A replayed line carries two stamps, the outer one from the replay and the inner one
 * from the moment of logging.
 */
#include "bm-mac/Bremmel-CEF/App/InMemoryLogger.h"
#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"
#include "bm-mac/Bremmel-CEF/App/InMemoryLogChannel.h"
#include "bm-mac/Bremmel-CEF/App/LoggerUtils.h"
#include "tests/support/TempDir.h"

#include <Poco/AutoPtr.h>
#include <Poco/FormattingChannel.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Message.h>

#include <gtest/gtest.h>

#include <regex>
#include <vector>

using namespace bremmel;

namespace
{

// Matches a prefix such as "[3-5-24 07:08:09:012] [4242 worker] ", including the closing blank.
// Month and day may have one digit, while the milliseconds are padded to three.
const std::string kStamp = R"(\[\d{1,2}-\d{1,2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}\] \[\d+ [^\]]*\] )";

std::vector<std::string> texts(const std::list<Poco::Message>& messages)
{
    std::vector<std::string> out;
    for (const Poco::Message& message : messages)
        out.push_back(message.getText());
    return out;
}

} // namespace

TEST(LoggerUtilsTest, FormatsLocalTimeWithoutLeadingZerosThreadAndPriority)
{
    // AutoPtr takes over the reference that comes with a raw pointer, so neither channel needs an
    // explicit release.
    Poco::AutoPtr<Poco::FormattingChannel> channel(logger_utils::createBmFormattingChannel());
    Poco::AutoPtr<InMemoryLogChannel> memory(new InMemoryLogChannel);
    channel->setChannel(memory);

    Poco::Message message("source", "the text", Poco::Message::PRIO_WARNING);
    // The local time is turned into a UTC timestamp here and back into local time by the
    // formatter, so the expected digits hold in whatever time zone the test runs.
    message.setTime(Poco::LocalDateTime(2024, 3, 5, 7, 8, 9, 12).timestamp());
    message.setTid(4242);
    message.setThread("worker");
    channel->log(message);

    ASSERT_EQ(memory->list().size(), 1u);
    // The month comes first: 3-5-24 is the fifth of March 2024.
    EXPECT_EQ(memory->list().front().getText(), "[3-5-24 07:08:09:012] [4242 worker] [Warning] the text");
    EXPECT_EQ(memory->list().front().getPriority(), Poco::Message::PRIO_WARNING);
    memory->clear();
    EXPECT_TRUE(memory->list().empty());
}

TEST(InMemoryLoggerTest, CachesInformationAndAboveAsDelayedFormattedLinesInOrder)
{
    InMemoryLogger logger;
    BM_APP_LOG_WITH(&logger, information, "first " << 1);
    BM_APP_LOG_WITH(&logger, debug, "debug dropped");
    BM_APP_LOG_WITH(&logger, trace, "trace dropped");
    BM_APP_LOG_WITH(&logger, error, "second");
    BM_APP_LOG_WITH(&logger, warning, "third");

    const std::vector<std::string> cached = texts(logger.getCachedMsgs());
    ASSERT_EQ(cached.size(), 3u);
    const std::string delayed = R"(\[DELAYED\] )" + kStamp;
    // regex_match must cover the whole text, so an extra prefix or a trailing newline would fail
    // it.
    EXPECT_TRUE(std::regex_match(cached[0], std::regex(delayed + R"(\[Information\] first 1)"))) << cached[0];
    EXPECT_TRUE(std::regex_match(cached[1], std::regex(delayed + R"(\[Error\] second)"))) << cached[1];
    EXPECT_TRUE(std::regex_match(cached[2], std::regex(delayed + R"(\[Warning\] third)"))) << cached[2];
}

TEST(InMemoryLoggerTest, ALaterInstanceStartsEmpty)
{
    {
        // The inner scope destroys the first logger before the second is made.
        InMemoryLogger first;
        BM_APP_LOG_WITH(&first, information, "of the first");
    }
    InMemoryLogger second;
    EXPECT_TRUE(second.getCachedMsgs().empty());
    BM_APP_LOG_WITH(&second, information, "of the second");
    EXPECT_EQ(second.getCachedMsgs().size(), 1u);
}

TEST(InMemoryLoggerTest, ReplayWritesErrorWarningAndInformationWithTwoTimeStamps)
{
    bremmel_test::TempDir dir;
    // Drops an instance an earlier test may have left, so that getInstance() below starts anew.
    CBremmelLogger::uninitialize();
    InMemoryLogger startup;
    BM_APP_LOG_WITH(&startup, information, "waited for the earlier process");
    BM_APP_LOG_WITH(&startup, notice, "notice dropped by the replay");
    BM_APP_LOG_WITH(&startup, warning, "removed the browser log");
    BM_APP_LOG_WITH(&startup, critical, "critical dropped by the replay");
    BM_APP_LOG_WITH(&startup, fatal, "fatal dropped by the replay");
    BM_APP_LOG_WITH(&startup, error, "could not delete a file");

    CBremmelLogger* file = CBremmelLogger::getInstance();
    ASSERT_NE(file, nullptr);
    file->configure({dir.file("bm_app.log")});
    // Runs before the start line is logged, which puts the delayed messages ahead of it in the
    // file.
    logger_utils::replayDelayedMessages(startup, *file);
    BM_APP_LOG_INFO("******************* Starting Bremmel *******************");
    // The logger is shut down before its file is read.
    CBremmelLogger::uninitialize();

    const std::string text = bremmel_test::readFile(dir.file("bm_app.log"));
    const std::string delayed = R"(\[DELAYED\] )";
    // The pattern spans the whole file: three replayed lines in their logged order, then the start
    // line. A single notice, critical or fatal line would break the match.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(kStamp + R"(\[Information\] )" + delayed + kStamp +
                         R"(\[Information\] waited for the earlier process\n)" + kStamp + R"(\[Warning\] )" + delayed +
                         kStamp + R"(\[Warning\] removed the browser log\n)" + kStamp + R"(\[Error\] )" + delayed +
                         kStamp + R"(\[Error\] could not delete a file\n)" + kStamp +
                         R"(\[Information\] \*+ Starting Bremmel \*+\n)")))
        << text;
}
