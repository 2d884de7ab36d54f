// A helper program for the services tests. Methods:
//   1 echo: replies with its arguments
//   2 remember (one-way): keeps its one string argument for this connection
//   3 recall: replies with the remembered string (nil when none)
//   4 crash: exits at once with status 255
//   5 hold: keeps the reply and never sends it
//   6 twice: sends the reply twice (the second must be dropped)
//   7 pid: replies with the process id
//   8 slow: sleeps its int64 argument's milliseconds on the connection's queue, then replies
//   9 record (one-way): appends its second argument, a string, as a line to the file its first
//     argument names (any further argument is ignored: it only makes the call large)
//   anything else: refused (closes the connection)
#include "Platform/Logging/Logging.h"
#include "Platform/Services/ServiceListener.h"

#include <asio.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {
class TestObject final : public ServiceExportedObject {
public:
    void handle(std::uint16_t method, const ServiceArguments& arguments, ServiceReply reply) override {
        switch (method) {
        case 1: reply.send(arguments.values()); return;
        case 2:
            arguments.expectCount(1);
            remembered_ = arguments.string(0);
            return;
        case 3: reply.send({remembered_ ? ServiceValue(*remembered_) : ServiceValue(ServiceNil{})}); return;
        case 4: std::_Exit(255);
        case 5: held_ = reply; return;
        case 6:
            reply.send({std::int64_t{1}});
            reply.send({std::int64_t{2}});
            return;
        case 7: reply.send({std::int64_t{getpid()}}); return;
        case 8:
            std::this_thread::sleep_for(std::chrono::milliseconds(arguments.int64(0)));
            reply.send();
            return;
        case 9: {
            std::ofstream file(arguments.string(0), std::ios::app);
            file << arguments.string(1) << '\n';
            return;
        }
        default: throw ServiceCodecError("unknown method");
        }
    }

private:
    std::optional<std::string> remembered_;
    ServiceReply held_;
};
}  // namespace

int main(int argc, char** argv) {
    {
        // The sanitizers check a polymorphic type the first time they meet it through a pipe,
        // which a full descriptor table refuses (and the check then fails). What the listener
        // meets while a test keeps its table full is met here once before: its pause timer and
        // (with --log-start) a log line.
        asio::io_context io;
        asio::steady_timer timer(io, std::chrono::milliseconds(0));
        timer.async_wait([](std::error_code) {});
        io.run();
        for (int i = 1; i < argc; ++i)
            if (std::string_view(argv[i]) == "--log-start") Logger("tarnwick.test-helper").notice("Serving");
    }
    try {
        ServiceListener listener(ServiceEndpoint::forHelper("tarnwick.test-helper", argc, argv),
                                 [](const ServicePeer&) { return std::make_shared<TestObject>(); });
        listener.resume();
        listener.runUntilIdle();
    } catch (const ServiceError& e) {
        std::fprintf(stderr, "ServiceTestHelper: %s\n", e.what());
        return 0;
    }
    return 0;
}
