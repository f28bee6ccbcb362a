/*
 * Sets the store directory several ways and reads each result back through a built path. The
 * setting outlasts each call, so the steps depend on their order and the last one returns to the
 * default.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/plog_store.h"

namespace
{

TEST(StoreDir, SetAndRestore)
{
    char path[PLOG_PATH_MAX];
    plog_store_path(path, "plog.log");
    EXPECT_STREQ(path, "/mnt/plog/plog.log");

    EXPECT_EQ(plog_store_dir_set("/tmp/a"), 0);
    plog_store_path(path, "plog.log");
    EXPECT_STREQ(path, "/tmp/a/plog.log");
    EXPECT_EQ(plog_store_dir_set("/tmp/b/"), 0);
    plog_store_path(path, "plog.log");
    EXPECT_STREQ(path, "/tmp/b/plog.log");

    /* The longest registry name is 23 characters: 104 + 1 + 23 = 128 fits. */
    const std::string fits = "/" + std::string(103, 'd');
    EXPECT_EQ(plog_store_dir_set(fits.c_str()), 0);
    // A trailing slash does not count: these 105 characters pass, while 105 without one fail.
    EXPECT_EQ(plog_store_dir_set((fits + "/").c_str()), 0);
    EXPECT_EQ(plog_store_dir_set((fits + "x").c_str()), -1);
    EXPECT_EQ(plog_store_dir_set(""), -1);
    // Both refused calls left the earlier directory in force.
    plog_store_path(path, "temperature_history.log");
    EXPECT_EQ(std::string(path), fits + "/temperature_history.log");

    EXPECT_EQ(plog_store_dir_set(nullptr), 0);
    plog_store_path(path, "x.log");
    EXPECT_STREQ(path, "/mnt/plog/x.log");
}

} // namespace
