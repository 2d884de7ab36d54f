/*
 * Works out which socket path a service is reached at and vets the folder that holds it. Endpoints
 * are built through `inFolder`, which checks the name, then the folder, then the path length;
 * `named` hands it the runtime folder, `forHelper` the folder of a path given on the command line.
 * `servicePeerOf` stands apart and asks the kernel who holds the other end of a connected socket.
 */
#include "Platform/Services/ServiceEndpoint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

std::filesystem::path ServiceEndpoint::runtimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value counts as unset: a relative one would depend on each process's
    // working directory.
    if (runtime && *runtime && std::filesystem::path(runtime).is_absolute())
        return std::filesystem::path(runtime) / "Tarnwick";
    return std::filesystem::path("/tmp") / ("Tarnwick-" + std::to_string(geteuid()));
}

void ServiceEndpoint::prepareFolder(const std::filesystem::path& folder) {
    // A folder made here gets mode 0700 (the umask can only take rights away); a folder that was
    // there before is someone's choice and is never changed, only refused when it is unsafe.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw ServiceError("cannot create " + folder.string() + ": " + std::strerror(errno));
    struct stat info {};
    // `lstat` looks at a link itself, so a link to a folder fails the `S_ISDIR` test below.
    if (::lstat(folder.c_str(), &info) != 0)
        throw ServiceError("cannot inspect " + folder.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) throw ServiceError(folder.string() + " is not a folder");
    if (info.st_uid != geteuid()) throw ServiceError(folder.string() + " belongs to another user");
    // Mode 0750 leaves 050 under this mask and is refused; 0700 leaves 0.
    if ((info.st_mode & 077) != 0) throw ServiceError(folder.string() + " is open to other users");
}

ServiceEndpoint ServiceEndpoint::inFolder(const std::string& serviceName, const std::filesystem::path& folder) {
    // The name becomes a file name, so a slash could lead out of the folder.
    if (serviceName.empty() || serviceName.find('/') != std::string::npos || serviceName[0] == '.')
        throw ServiceError("invalid service name \"" + serviceName + "\"");
    prepareFolder(folder);
    ServiceEndpoint endpoint{serviceName, folder / (serviceName + ".socket")};
    // Equal length is refused too, which leaves room for the terminating null.
    if (endpoint.socketPath.native().size() >= sizeof(sockaddr_un::sun_path))
        throw ServiceError("socket path too long: " + endpoint.socketPath.string());
    return endpoint;
}

ServiceEndpoint ServiceEndpoint::forHelper(const std::string& serviceName, int argc, const char* const* argv) {
    // A flag without a value after it is ignored; the first complete pair wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) != "--service-socket") continue;
        const std::filesystem::path socket(argv[i + 1]);
        if (!socket.is_absolute() || !socket.has_filename())
            throw ServiceError("invalid socket path " + socket.string());
        auto endpoint = inFolder(serviceName, socket.parent_path());
        // The given file name may differ from the service name, so the length is checked again.
        endpoint.socketPath = socket;
        if (endpoint.socketPath.native().size() >= sizeof(sockaddr_un::sun_path))
            throw ServiceError("socket path too long: " + endpoint.socketPath.string());
        return endpoint;
    }
    return named(serviceName);
}

ServiceEndpoint ServiceEndpoint::named(const std::string& serviceName) {
    return inFolder(serviceName, runtimeFolder());
}

std::optional<ServicePeer> servicePeerOf(int socketDescriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return ServicePeer{credentials.pid, credentials.uid, credentials.gid};
}
