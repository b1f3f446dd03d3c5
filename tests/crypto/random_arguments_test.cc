// get_random checks its buffer itself: CryptGenRandom faults on a null one on Windows (and under
// Wine), where the Linux layer answers an error. The refusal comes before the provider, which
// this program has not acquired yet.
#include <gtest/gtest.h>

#include <cstdint>

#include "crypto/random.h"
#ifndef _WIN32
#include "platform/testing/random_controls.h"
#endif

TEST(GetRandom, NullBufferIsRefusedBeforeTheProvider) {
    EXPECT_EQ(get_random(nullptr, 16), -1);
#ifndef _WIN32
    EXPECT_EQ(sim::random_acquisition_calls(), 0u);
#endif
}
