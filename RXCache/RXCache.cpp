#include "RXCache/RXCache.h"

#include "Platform/Core/FatalError.h"

namespace rxcache_detail {

void capacityTooSmall() {
    // A cache smaller than two entries cannot hold a hit and a new entry at once; only a
    // programming error asks for one, so this is fatal rather than an exception.
    fatalError("Cache backing store requires at least two elements", "RXCache/RXCache.cpp", __LINE__);
}

}  // namespace rxcache_detail
