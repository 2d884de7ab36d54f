// Writes the seed corpus of fuzz_service_message into <corpus root>/fuzz_service_message/: the
// bodies of calls and replies as the helpers exchange them, every value kind included.

#include "Platform/Services/ServiceMessage.h"

#include <filesystem>
#include <fstream>
#include <string>

// Encodes a fixed set of messages and stores each one without its frame header, because the fuzz
// target passes its whole input to decodeBody.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "fuzz_service_message";
    // Creates missing parents too and accepts an existing folder; without the folder the streams
    // below would fail to open without an error.
    std::filesystem::create_directories(folder);
    const ServiceMessage messages[] = {
        {ServiceMessage::Kind::call, 1, 1, {ServiceData{'{', '}'}, 0.5f, true}},
        {ServiceMessage::Kind::call, 0, 4, {std::int64_t{3}, ServiceList{std::int64_t{1}, std::int64_t{58}}}},
        {ServiceMessage::Kind::call,
         2,
         5,
         {std::int64_t{1}, std::string("Pip"), ServiceList{std::string("Wren")}, std::int64_t{0}, std::int64_t{120},
          std::int64_t{100}, false, std::string("abc")}},
        {ServiceMessage::Kind::reply, 2, 0, {2.5, ServiceList{std::string("Tried to play.")}}},
        {ServiceMessage::Kind::reply, 3, 0, {ServiceNil{}, ServiceList{}}},
    };
    // Names follow array order, seed-0 to seed-4, so a rerun overwrites the same files.
    int index = 0;
    for (const auto& message : messages) {
        const auto frame = ServiceCodec::encode(message);
        std::ofstream out(folder / ("seed-" + std::to_string(index++)), std::ios::binary);
        // Both pointer and length skip the header: a frame of frameHeaderSize + 10 bytes gives a
        // 10-byte seed.
        out.write(reinterpret_cast<const char*>(frame.data() + ServiceCodec::frameHeaderSize),
                  static_cast<std::streamsize>(frame.size() - ServiceCodec::frameHeaderSize));
    }
    return 0;
}
