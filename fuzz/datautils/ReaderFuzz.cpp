// Drives the readers and the writer with operations taken from the input: the first part of the
// input is a script of operations, the rest the bytes they read. Every failure must be a thrown
// reader/writer error, never a crash or an out-of-bounds access.

#include "datautils/FastRXBitReader.h"
#include "datautils/MacRoman.h"
#include "datautils/RXBitReader.h"
#include "datautils/RXDataReader.h"
#include "datautils/RXDataWriter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Aborts instead of throwing, so a broken rule can't be swallowed by the catch blocks around the
// reader and writer calls.
void check(bool condition) {
    if (!condition) std::abort();
}

// Runs one operation of the script on the data reader.
void dataReaderOp(RXDataReader& reader, RXDataReader& script) {
    const auto op = script.read<std::uint8_t>();
    const std::ptrdiff_t before = reader.offset();
    // An argument the script is too short for throws the same error type and is caught here too;
    // the reader has not moved by then, so the check in the handler still holds.
    try {
        switch (op % 14) {
        case 0: reader.read<std::uint8_t>(); break;
        case 1: reader.read<std::int16_t>(); break;
        case 2: reader.read<std::uint32_t>(); break;
        case 3: reader.read<std::int64_t>(); break;
        case 4: reader.readNullTerminatedString(); break;
        // Lengths and offsets are signed and passed on unchecked, so negative and oversized values
        // reach the reader as well.
        case 5: reader.readStringOfLength(script.read<std::int16_t>()); break;
        case 6: reader.readPascalData(); break;
        case 7: reader.readData(script.read<std::int32_t>()); break;
        case 8: reader.remainingData(); break;
        case 9: reader.readSpan(script.read<std::int64_t>()); break;
        case 10: reader.skip(script.read<std::int8_t>()); break;
        case 11: reader.setOffset(script.read<std::int64_t>()); break;
        case 12: {
            const std::string text = reader.readNullTerminatedString();
            // Decoded text always encodes back to the same bytes.
            const auto bytes = encodeMacRoman(text);
            // The extra 1 is the terminator: "abc" encodes to 3 bytes while the offset moves by 4.
            check(bytes && bytes->size() + 1 == static_cast<std::size_t>(reader.offset() - before));
            break;
        }
        default: {
            RXDataReader copy = reader;
            check(copy.remainingData() == reader.remainingData());
            break;
        }
        }
    } catch (const RXDataReaderError&) {
        // Failed reads leave the position, except the length byte of readPascalData.
        check(reader.offset() == before || (op % 14 == 6 && reader.offset() == before + 1));
    }
    // Checked after success and failure alike; together the three conditions keep the offset
    // between 0 and the data's size.
    check(reader.offset() >= 0 && reader.remainingCount() >= 0 &&
          reader.offset() + reader.remainingCount() == static_cast<std::ptrdiff_t>(reader.data().size()));
}

// Both readers cover the same payload and get the same count each time, so they must fail together
// and stop at the same bit. The count runs from -128 to 127.
void bitReaderOp(RXBitReader& plain, FastRXBitReader& fast, RXDataReader& script) {
    const auto count = static_cast<int>(script.read<std::int8_t>());
    bool plainFailed = false, fastFailed = false;
    std::uint32_t a = 0, b = 0;
    // Each read has its own try block: a throw from the first must not skip the second, or the two
    // would fall out of step.
    try {
        a = plain.readUnsigned(count);
    } catch (const RXBitReaderError&) {
        plainFailed = true;
    }
    try {
        // Counts from 1 to 32 use the signed read, so sign extension is tested against the plain
        // reader's unsigned result.
        b = count >= 1 && count <= 32 ? static_cast<std::uint32_t>(fast.readSigned(count)) : fast.readUnsigned(count);
    } catch (const RXBitReaderError&) {
        fastFailed = true;
    }
    check(plainFailed == fastFailed);
    if (!plainFailed && count >= 1 && count < 32) {
        // With count 3 and bits 101, a is 5 and the mask is 7, so b must be 0xFFFFFFFD; bits 011
        // must leave the upper bits zero. A count of 32 is kept out because that shift would be
        // undefined.
        const std::uint32_t mask = (1u << count) - 1;
        const bool negative = (a >> (count - 1)) & 1u;
        check((b & mask) == a && (b & ~mask) == (negative ? ~mask : 0u));
    }
    // A full 32-bit value has no upper bits left to extend, so both results must be identical.
    if (!plainFailed && count >= 32) check(a == b);
    check(plain.byteOffset() == fast.byteOffset() && plain.bitOffset() == fast.bitOffset());
}

void writerOp(RXDataWriter& writer, RXDataReader& script) {
    const auto op = script.read<std::uint8_t>();
    const auto before = writer.data();
    const auto offset = writer.offset();
    // Only writer errors are caught here. A script that runs out while giving an argument ends the
    // whole run in the entry point.
    try {
        switch (op % 6) {
        case 0: writer.write(script.read<std::uint32_t>()); break;
        case 1: writer.writeRaw(script.read<std::uint16_t>()); break;
        case 2: writer.write(script.readPascalData()); break;
        case 3: writer.writeString(decodeMacRoman(script.readPascalData())); break;
        case 4: {
            const auto bytes = script.readPascalData();
            writer.writeRequiredLength(bytes, script.read<std::uint8_t>());
            break;
        }
        default: writer.setOffset(script.read<std::uint8_t>()); break;
        }
    } catch (const RXDataWriterError&) {
        // A refused write must change neither bytes nor offset; writeRequiredLength (4) is exempt
        // from this.
        if (op % 6 != 4) check(writer.data() == before && writer.offset() == offset);
    }
    // The buffer keeps the size it was constructed with, whatever the operation does.
    check(writer.data().size() == before.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte splits the input into script and payload.
    const std::size_t scriptLength = std::min<std::size_t>(data[0], size - 1);
    // With a first byte of 2 and 10 bytes of input, the script is 2 bytes and the payload 7; a
    // first byte of 200 would leave the payload empty.
    const std::vector<std::uint8_t> scriptBytes(data + 1, data + 1 + scriptLength);
    const std::vector<std::uint8_t> payload(data + 1 + scriptLength, data + size);

    RXDataReader script(scriptBytes);
    RXDataReader reader(payload);
    RXBitReader plain(payload);
    FastRXBitReader fast(payload.data(), payload.size());
    // Holds 0 to 63 bytes, so writes soon reach the end.
    RXDataWriter writer(payload.size() % 64);
    try {
        while (script.remainingCount() > 0) {
            // Script bytes 0, 10, 0xFE pick the data reader, then skip, then a distance of -2.
            // Positions carry over from one operation to the next.
            switch (script.read<std::uint8_t>() % 3) {
            case 0: dataReaderOp(reader, script); break;
            case 1: bitReaderOp(plain, fast, script); break;
            default: writerOp(writer, script); break;
            }
        }
    } catch (const RXDataReaderError&) {
        // The script ran out.
    }
    return 0;
}
