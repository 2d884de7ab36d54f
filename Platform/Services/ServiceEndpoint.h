#pragma once
// Where a helper service listens, and the checks both ends make on the other.
//
// A service named "com.example.service" listens on the Unix-domain socket
// "<runtime folder>/com.example.service.socket". The runtime folder is "$XDG_RUNTIME_DIR/Tarnwick"
// (or "/tmp/Tarnwick-<uid>" when the variable is unset); it is created with mode 0700 and refused
// when it is not a real folder owned by this user, or can be reached by others. A folder that
// already exists is never changed.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServicePeer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct ServiceEndpoint {
    std::string serviceName;
    std::filesystem::path socketPath;

    // The endpoint of a service in the runtime folder (created if needed). Throws ServiceError
    // when the folder is unsafe or the socket path would be too long for a Unix-domain address.
    static ServiceEndpoint named(const std::string& serviceName);
    // The same in a given folder (tests); the folder is checked and created the same way.
    static ServiceEndpoint inFolder(const std::string& serviceName, const std::filesystem::path& folder);

    // The endpoint a helper program serves: "--service-socket <path>" among its arguments (as the
    // client that starts it passes), else the service's usual endpoint.
    static ServiceEndpoint forHelper(const std::string& serviceName, int argc, const char* const* argv);

    // "$XDG_RUNTIME_DIR/Tarnwick" or "/tmp/Tarnwick-<uid>"; not created here.
    static std::filesystem::path runtimeFolder();
    // Creates `folder` (mode 0700) when missing; throws ServiceError unless it is a folder (not a
    // link) owned by this user with no access for group or others. An existing folder's mode is
    // left as it is.
    static void prepareFolder(const std::filesystem::path& folder);
};

// The credentials of the process at the other end of a connected Unix-domain socket; none when
// the kernel does not tell.
std::optional<ServicePeer> servicePeerOf(int socketDescriptor);
