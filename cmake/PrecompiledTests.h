// What the test programs add to cmake/Precompiled.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
