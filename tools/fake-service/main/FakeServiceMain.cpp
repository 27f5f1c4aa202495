// fake-service: serves the service double on a given port until SIGINT or SIGTERM.

#include "tools/fake-service/StandaloneService.h"

#include <Poco/Exception.h>

#include <csignal>
#include <iostream>
#include <stdexcept>
#include <string>

#include <pthread.h>

namespace
{

// Lists the routes from the live table, so the text follows the routes that are registered; the
// service need not be started for it.
void usage(std::ostream& out, fake_service::StandaloneService& standalone)
{
    out << "usage: fake-service [--host ADDRESS] [--port PORT] [--https --cert FILE --key FILE]\n"
           "                    [--user ID:PASSWORD ...] [--bucket ID:TOKEN ...] [--seed FILE]\n"
           "                    [--storm SEED:PERCENT]\n"
           "\n"
           "Serves the service double on ADDRESS and PORT until SIGINT or SIGTERM; prints\n"
           "\"fake-service listening on URL\" once it serves.\n"
           "\n"
           "options:\n"
           "  --host ADDRESS       address to listen on (127.0.0.1)\n"
           "  --port PORT          port to listen on (8080; 0 takes a free one)\n"
           "  --https              serve TLS with --cert and --key (PEM files)\n"
           "  --user ID:PASSWORD   a user that POST /login accepts (repeatable)\n"
           "  --bucket ID:TOKEN    a bucket in status EDITING that accepts uploads (repeatable)\n"
           "  --seed FILE          users, buckets and stored files from a JSON file:\n"
           "                       {\"users\": [{\"userId\": \"ann@example.test\", \"password\": \"secret\"}],\n"
           "                        \"buckets\": [{\"id\": \"bucket-1\", \"token\": \"token-1\", \"status\": "
           "\"EDITING\",\n"
           "                                     \"files\": [{\"id\": \"file-1\", \"content\": \"hello\"},\n"
           "                                               {\"id\": \"file-2\", \"size\": 12582912,\n"
           "                                                \"partSize\": 5242880}]}]}\n"
           "  --storm SEED:PERCENT drop connections, answer 500, stall for 2 s or cut replies short on\n"
           "                       PERCENT of the requests (0 to 100), chosen by SEED\n"
           "  --help               this text\n"
           "\n"
           "routes:\n";
    // Methods shorter than six letters are padded to six, so GET gets three spaces. DELETE and
    // longer ones get a single space, which keeps them apart from the pattern.
    for (const auto& route : standalone.routes())
        out << "  " << route.first << std::string(route.first.size() < 6 ? 6 - route.first.size() : 1, ' ')
            << route.second << "\n";
    out << "Pre-signed URLs (uploads, parts, objects, manifests) point back at this server, at the host\n"
           "and port each request names in its Host header.\n";
}

// "A:B" split at the first colon; false when there is none or either side is empty.
bool splitPair(const std::string& value, std::string& first, std::string& second)
{
    // "ann:a:b" gives "ann" and "a:b", so a password or token may contain colons but an id may
    // not. The outputs are untouched on failure.
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == value.size())
        return false;
    first = value.substr(0, colon);
    second = value.substr(colon + 1);
    return true;
}

bool parsePort(const std::string& text, unsigned short& port)
{
    // The digit check refuses signs and blanks, which stoul() would accept, and five digits cannot
    // overflow it. "65536" gets past this test and is refused by the range check below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(text);
    if (value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Built before the options are read, because --user, --bucket, --seed and --storm act on it at
    // once, in the order given. The options object only collects what start() needs later.
    fake_service::StandaloneService standalone;
    fake_service::FakeService::Options options;
    options.port = 8080;

    // Returns exit status 2 for a wrong command line; a failed start ends with 1.
    auto refuse = [&](const std::string& why) {
        std::cerr << "fake-service: " << why << "\n(fake-service --help lists the options)\n";
        return 2;
    };
    try
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];
            // Takes effect as soon as it is reached: options after it are not looked at, but a
            // fault before it is reported instead.
            if (arg == "--help" || arg == "-h")
            {
                usage(std::cout, standalone);
                return 0;
            }
            if (arg == "--https")
            {
                options.https = true;
                continue;
            }
            // The name is checked before the value is fetched, so an unknown option at the end is
            // reported as unknown and not as lacking a value.
            if (arg != "--host" && arg != "--port" && arg != "--cert" && arg != "--key" && arg != "--bucket" &&
                arg != "--user" && arg != "--seed" && arg != "--storm")
                return refuse("unknown option " + arg);
            if (i + 1 >= argc)
                return refuse(arg + " needs a value");
            // The next argument is taken whatever it looks like: "--host --port" makes "--port"
            // the host.
            const std::string value = argv[++i];
            std::string first;
            std::string second;
            if (arg == "--host")
            {
                options.host = value;
            }
            else if (arg == "--port")
            {
                if (!parsePort(value, options.port))
                    return refuse("--port takes a number from 0 to 65535");
            }
            else if (arg == "--cert")
            {
                options.certificateFile = value;
            }
            else if (arg == "--key")
            {
                options.privateKeyFile = value;
            }
            else if (arg == "--seed")
            {
                // Errors in the seed arrive as std::invalid_argument and are turned into a refusal
                // by the handler below.
                standalone.seedFile(value);
            }
            else if (arg == "--storm")
            {
                fake_service::FaultStorm storm;
                // The order of the tests matters: stoul() runs only on one to three digits, as
                // splitPair() has ruled out empty sides. Nineteen digits are the most that fit 64
                // bits whatever their value, so stoull() below cannot overflow. "7:25" gives seed
                // 7 and 25 percent, while "7:101" is refused.
                if (!splitPair(value, first, second) || first.size() > 19 ||
                    first.find_first_not_of("0123456789") != std::string::npos || second.size() > 3 ||
                    second.find_first_not_of("0123456789") != std::string::npos || std::stoul(second) > 100)
                    return refuse("--storm takes SEED:PERCENT, two numbers, PERCENT from 0 to 100");
                storm.seed = std::stoull(first);
                storm.percent = static_cast<unsigned>(std::stoul(second));
                standalone.service().faults().setStorm(storm);
            }
            else if (!splitPair(value, first, second))
            {
                return refuse(arg + " takes " + (arg == "--user" ? "ID:PASSWORD" : "ID:TOKEN"));
            }
            else if (arg == "--user")
            {
                standalone.accounts().addUser(first, second);
            }
            else
            {
                // Status and upload permission keep their defaults, EDITING and allowed. A later
                // --bucket or seed entry with the same id replaces this one.
                fake_service::Bucket bucket;
                bucket.id = first;
                bucket.token = second;
                bucket.created = fake_service::ServiceState::nowMs();
                standalone.service().state().addBucket(bucket);
            }
        }
    }
    catch (const std::invalid_argument& e)
    {
        return refuse(e.what());
    }
    // Can only be checked after the loop, since --https, --cert and --key may come in any order.
    if (options.https && (options.certificateFile.empty() || options.privateKeyFile.empty()))
        return refuse("--https needs --cert and --key");

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // New threads inherit this mask. If one of them had the signals unblocked, their default
    // action could end the process before sigwait() sees them. A signal that arrives during
    // start() stays pending and is picked up by sigwait() afterwards.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before any server thread starts

    try
    {
        standalone.service().start(options);
    }
    catch (const Poco::Exception& e)
    {
        // Poco::Exception derives from std::exception, so it has to be caught first. Its
        // displayText() includes the message, whereas what() gives just the kind of exception.
        std::cerr << "fake-service: cannot start: " << e.displayText() << std::endl;
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "fake-service: cannot start: " << e.what() << std::endl;
        return 1;
    }
    // Printed only after start() has returned, and std::endl flushes it, so a program reading the
    // output through a pipe can wait for this line.
    std::cout << "fake-service listening on " << standalone.service().baseUrl() << std::endl;

    int received = 0;
    // Blocks the main thread until one of the two signals arrives. Which one it was makes no
    // difference.
    sigwait(&signals, &received);
    // The destructor of standalone calls stop() again when main returns, so stop() has to bear a
    // second call. It also runs there when the service was never started, as after --help.
    standalone.service().stop();
    std::cout << "fake-service stopped" << std::endl;
    return 0;
}
