/*
 * Keeps the cold paths of the two bit readers out of their inline code: error text, the throw for
 * exhausted bytes and the checked offset setters. Running out of bytes becomes an exception a
 * caller can catch, while a bad bit count or bit offset goes to fatalError.
 */
#include "datautils/RXBitReader.h"

#include "datautils/FastRXBitReader.h"
#include "Platform/Core/FatalError.h"

namespace {

struct Describe {
    std::string operator()(const RXBitReaderError::stringTerminatorNotFound& e) const {
        return "stringTerminatorNotFound(after: " + std::to_string(e.after) + ")";
    }
    std::string operator()(const RXBitReaderError::invalidString& e) const {
        return "invalidString(data: " + std::to_string(e.data.size()) + " bytes)";
    }
    std::string operator()(const RXBitReaderError::insufficentData&) const { return "insufficentData"; }
};

// readBits subtracts the bit offset from the available bits and shifts by it, so it depends on 0
// to 7. Testing the signed value reports -1 as -1, before the setters cast to unsigned.
void checkBitOffset(int bitOffset) {
    if (bitOffset < 0 || bitOffset > 7) fatalError("bit offset " + std::to_string(bitOffset) + " outside 0...7");
}

}  // namespace

RXBitReaderError::RXBitReaderError(Case value) : CaseError(std::move(value), Describe{}) {}

namespace rxdetail {

void throwBitReaderInsufficentData() { throw RXBitReaderError(RXBitReaderError::insufficentData{}); }

void badSignedBitCount(int bitCount) {
    fatalError("readSigned bit count " + std::to_string(bitCount) + " outside 1...32");
}

}  // namespace rxdetail

void RXBitReader::setBitOffset(int bitOffset) {
    checkBitOffset(bitOffset);
    bitOffset_ = static_cast<unsigned>(bitOffset);
}

void FastRXBitReader::setBitOffset(int bitOffset) {
    checkBitOffset(bitOffset);
    bitOffset_ = static_cast<unsigned>(bitOffset);
}
