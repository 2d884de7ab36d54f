/*
 * Installs a process-wide ALSA error handler that formats each message and passes it to one
 * Logger, created on the first call and kept in a function-local static.
 */
#include "Platform/Services/AudioLibraryMessages.h"

#include "Platform/Logging/Logging.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

std::unique_ptr<Logger>& alsaLogger() {
    static std::unique_ptr<Logger> logger;
    return logger;
}

void alsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
    // Relies on the logger existing before the handler is installed.
    const Logger& logger = *alsaLogger();
    if (!logger.isEnabled(LogLevel::debug)) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // Longer messages are cut to 511 characters plus the terminating zero.
    std::vsnprintf(text, sizeof text, format ? format : "", arguments);
    va_end(arguments);
    LogMetadata metadata;
    if (error != 0) metadata["error"] = snd_strerror(error);
    logger.log(LogLevel::debug, text, metadata, file ? file : "", function ? function : "", line);
}

}  // namespace

void routeAlsaMessagesToLog(const std::string& label) {
    static std::once_flag once;
    std::call_once(once, [&] {
        // Must come before the handler is set, because alsaMessage dereferences the logger
        // unchecked.
        alsaLogger() = std::make_unique<Logger>(label);
        snd_lib_error_set_handler(alsaMessage);
    });
}
