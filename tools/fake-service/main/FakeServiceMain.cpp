// fake-service: serves the service double on a given port until SIGINT or SIGTERM.

#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/HelpdeskRoutes.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace
{

void usage()
{
    std::cout << "usage: fake-service [--host ADDRESS] [--port PORT] [--https --cert FILE --key FILE]\n"
                 "                    [--bucket ID:TOKEN ...]\n"
                 "Serves the service double on ADDRESS (127.0.0.1) and PORT (8080; 0 takes a free one).\n"
                 "Each --bucket adds a bucket in status EDITING that accepts uploads.\n";
}

} // namespace

int main(int argc, char** argv)
{
    fake_service::FakeService::Options options;
    options.port = 8080;
    fake_service::FakeService service;
    fake_service::HelpdeskRoutes helpdesk(service);
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
            {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--host")
            options.host = next();
        else if (arg == "--port")
            options.port = static_cast<unsigned short>(std::stoul(next()));
        else if (arg == "--https")
            options.https = true;
        else if (arg == "--cert")
            options.certificateFile = next();
        else if (arg == "--key")
            options.privateKeyFile = next();
        else if (arg == "--bucket")
        {
            const std::string value = next();
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos)
            {
                usage();
                return 2;
            }
            fake_service::Bucket bucket;
            bucket.id = value.substr(0, colon);
            bucket.token = value.substr(colon + 1);
            bucket.created = fake_service::ServiceState::nowMs();
            service.state().addBucket(bucket);
        }
        else
        {
            usage();
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before any server thread starts

    try
    {
        service.start(options);
    }
    catch (const std::exception& e)
    {
        std::cerr << "fake-service: cannot start: " << e.what() << std::endl;
        return 1;
    }
    std::cout << "fake-service listening on " << service.baseUrl() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    service.stop();
    std::cout << "fake-service stopped" << std::endl;
    return 0;
}
