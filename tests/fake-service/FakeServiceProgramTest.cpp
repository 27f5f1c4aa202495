/*
 * Runs the fake-service program as a child process and judges it from outside: its output, its
 * exit code and its HTTP answers. Program launches it and reads both pipes on other threads. The
 * usual order is firstLine where a port is needed, then finish, and only then rest and errors.
 * Exit code 0 stands for a normal end, 2 for arguments it cannot use and 1 for a failed start.
 */
#include "tests/support/TempDir.h"
#include "tools/fake-service/StandaloneService.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <set>
#include <sstream>

namespace
{

// The fake-service program started with some arguments, its output read through pipes. Every wait
// is bounded: a program that hangs is killed, which ends the reads of its output.
class Program
{
public:
    explicit Program(const std::vector<std::string>& args)
        : m_handle(Poco::Process::launch(FAKE_SERVICE_PROGRAM, args, nullptr, &m_out, &m_err)), m_outStream(m_out),
          m_errStream(m_err)
    {
        // The error output is drained all along, so that a chatty program never blocks on it.
        m_errText = std::async(std::launch::async, [this] {
            std::ostringstream text;
            Poco::StreamCopier::copyStream(m_errStream, text);
            return text.str();
        });
    }
    ~Program()
    {
        // A test that leaves early, through a failed ASSERT for instance, must not leave the child
        // running. Ending it also closes its error output, on which m_errText's destructor waits.
        if (!m_exited)
            kill();
    }

    // The first line of the output; empty when the program ended or hung without one.
    std::string firstLine()
    {
        // getline has no time limit of its own, so it runs on another thread and the wait below
        // sets the limit.
        auto line = std::async(std::launch::async, [this] {
            std::string text;
            std::getline(m_outStream, text);
            return text;
        });
        if (line.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            kill();
        // After a kill this still returns: the pipe ends with the child, and getline gives what it
        // had read.
        return line.get();
    }
    // Sends the signal (none: 0) and answers the exit code, with the rest of the output read.
    int finish(int signal = 0)
    {
        // The global kill of POSIX, not the member of the same name, which takes no signal and
        // also waits for the end.
        if (signal != 0)
            ::kill(m_handle.id(), signal);
        // The output is read before the exit code is waited for. A child that blocks on a full
        // pipe would never exit if the order were turned round.
        auto rest = std::async(std::launch::async, [this] {
            std::ostringstream text;
            Poco::StreamCopier::copyStream(m_outStream, text);
            return text.str();
        });
        if (rest.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            kill();
        m_rest = rest.get();
        // Set here when kill() ran, in this call or in firstLine. The child has been waited for by
        // then, so there is no exit code left to ask for.
        if (m_exited)
            return -1; // killed
        m_exited = true;
        return m_handle.wait();
    }
    const std::string& rest() const { return m_rest; }
    // Waits until the error output ends, so the program should be over first. It works once per
    // Program, because get() empties the future.
    std::string errors() { return m_errText.get(); }

private:
    // Waits as well as kills, so that no zombie stays behind; the flag keeps finish and the
    // destructor from waiting again.
    void kill()
    {
        Poco::Process::kill(m_handle);
        m_handle.wait();
        m_exited = true;
    }

    // The order of the members counts. The pipes exist before the launch that uses them and before
    // the streams built on them; m_errText comes after m_errStream, so it is destroyed first and
    // its reading thread has ended before the stream goes.
    Poco::Pipe m_out;
    Poco::Pipe m_err;
    Poco::ProcessHandle m_handle;
    Poco::PipeInputStream m_outStream;
    Poco::PipeInputStream m_errStream;
    std::future<std::string> m_errText;
    std::string m_rest;
    bool m_exited = false;
};

// Sends one request on a connection of its own and answers the status; reply is overwritten with
// the whole body. The length is set even for an empty body, so a GET goes out with Content-Length
// 0.
int statusOf(const Poco::URI& base, const std::string& method, const std::string& target, const std::string& body,
             std::string& reply)
{
    Poco::Net::HTTPClientSession session(base.getHost(), base.getPort());
    session.setTimeout(Poco::Timespan(30, 0));
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::ostringstream text;
    Poco::StreamCopier::copyStream(session.receiveResponse(response), text);
    reply = text.str();
    return response.getStatus();
}

} // namespace

TEST(FakeServiceProgramTest, ServesUsersAndBucketsFromItsOptionsUntilItIsTerminated)
{
    bremmel_test::TempDir dir;
    bremmel_test::writeFile(
        dir.file("seed.json"),
        R"({"buckets": [{"id": "seeded", "token": "s", "files": [{"id": "f", "content": "hi"}]}]})");
    // Port 0 leaves the choice to the system, so parallel runs do not collide. The port chosen is
    // read from the first line of output.
    Program program(
        {"--port", "0", "--user", "ann@example.test:secret", "--bucket", "b1:t1", "--seed", dir.file("seed.json")});
    const std::string line = program.firstLine();
    const std::string prefix = "fake-service listening on http://127.0.0.1:";
    // rfind with position 0 looks at the start of the line alone, so 0 means that the line begins
    // with the prefix.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line << program.errors();
    const Poco::URI base(line.substr(line.find("http://")));
    ASSERT_NE(base.getPort(), 0);

    std::string reply;
    EXPECT_EQ(statusOf(base, "GET", "/health", "", reply), 200);
    EXPECT_EQ(reply, "{\"status\":\"ok\"}\n");
    EXPECT_EQ(statusOf(base, "POST", "/login", R"({"userId":"ann@example.test","password":"secret"})", reply), 200)
        << reply;
    EXPECT_EQ(statusOf(base, "GET", "/api/v2/bucket/b1?token=t1", "", reply), 200) << reply;
    EXPECT_NE(reply.find("\"status\":\"EDITING\""), std::string::npos) << reply;
    // The seeded bucket is served beside b1, so --seed adds to what the options give and does not
    // replace it.
    EXPECT_EQ(statusOf(base, "GET", "/api/v2/bucket/seeded/file/f/download?token=s&action=DOWNLOAD", "", reply), 200)
        << reply;

    EXPECT_EQ(program.finish(SIGTERM), 0);
    // firstLine has taken the listening line already, so only the farewell is left.
    EXPECT_EQ(program.rest(), "fake-service stopped\n");
    // The double writes no file where it was started (the test's run folder is its working folder).
    EXPECT_TRUE(bremmel_test::readFile("bm_transfers.log").empty());
}

TEST(FakeServiceProgramTest, HelpListsEveryRouteAndOption)
{
    Program program({"--help"});
    EXPECT_EQ(program.finish(), 0);
    const std::string help = program.rest();
    // Each route on a line of its own: the method, then the pattern.
    std::set<std::pair<std::string, std::string>> listed;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream words(line);
        std::string method, pattern, more;
        // Takes lines of exactly two words. An option line of two words gets in too, which does no
        // harm, as only the routes are looked up.
        if (words >> method >> pattern && !(words >> more))
            listed.emplace(method, pattern);
    }
    // The routes come from the service's own table, so a route added there without a line in the
    // help fails this test. The object is not started.
    fake_service::StandaloneService standalone;
    for (const auto& route : standalone.routes())
        EXPECT_EQ(listed.count(route), 1u) << route.first << " " << route.second << "\n" << help;
    for (const char* option : {"--host", "--port", "--https", "--cert", "--key", "--user", "--bucket", "--seed"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(FakeServiceProgramTest, ArgumentsItCannotUseEndItWithAReason)
{
    bremmel_test::TempDir dir;
    // Valid JSON whose bucket lacks its token, so the refusal comes from the check of the members
    // and not from the parser.
    bremmel_test::writeFile(dir.file("bad.json"), R"({"buckets": [{"id": "b"}]})");
    // Each reason is a piece of the message, not all of it. 65536 is the first number past the
    // port range, and "ann:" has its separator but no password.
    const struct Case
    {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--port", "http"}, "--port takes a number from 0 to 65535"},
        {{"--port", "65536"}, "--port takes a number from 0 to 65535"},
        {{"--port"}, "--port needs a value"},
        {{"--bucket", "no-token"}, "--bucket takes ID:TOKEN"},
        {{"--user", "ann:"}, "--user takes ID:PASSWORD"},
        {{"--seed", dir.file("absent.json")}, "seed: cannot read"},
        {{"--seed", dir.file("bad.json")}, "buckets[0].token: is missing"},
        {{"--https", "--port", "0"}, "--https needs --cert and --key"},
        {{"--verbose"}, "unknown option --verbose"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        Program program(c.args);
        EXPECT_EQ(program.finish(), 2);
        // The reason goes to the error output; the normal output stays empty, so nobody waiting
        // for the listening line is misled.
        EXPECT_EQ(program.rest(), "");
        EXPECT_NE(program.errors().find(c.reason), std::string::npos);
    }
}

TEST(FakeServiceProgramTest, APortInUseIsReportedNotServed)
{
    // This service runs inside the test and keeps its port until the end of the scope, so the
    // program cannot bind it.
    fake_service::FakeService taken;
    taken.start();
    Program program({"--port", std::to_string(taken.port())});
    EXPECT_EQ(program.finish(), 1);
    EXPECT_NE(program.errors().find("fake-service: cannot start: "), std::string::npos);
}
