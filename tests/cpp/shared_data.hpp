#pragma once
// Locates the real public data files beside the repository; tests skip without them.
#include <gtest/gtest.h>

#include <filesystem>

inline std::filesystem::path shared_data_dir() {
    return KESTRUNE_SHARED_DATA;
}

#define KESTRUNE_REQUIRE_SHARED_DATA()                                                \
    do {                                                                              \
        if (!std::filesystem::is_directory(shared_data_dir()))                        \
            GTEST_SKIP() << "real data folder " << shared_data_dir() << " is absent"; \
    } while (0)
