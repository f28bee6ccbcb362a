/*
 * Pins the contents and lookup rules of the static file type table. Lookups are compared by row
 * address, so moving a row breaks these tests even when its fields stay the same. The invariants
 * walk covers the whole table, and the last test checks the printed list against the same total of
 * 71 distinct file types.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "store/plog_store.h"
#include "tests/support/fixture.h"

namespace
{

TEST(Registry, FileTypeLookupFollowsRowOrder)
{
    const plog_file_info_t *row = plog_get_filename(5);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row, &plog_file_info_table[0]);
    EXPECT_STREQ(row->file_name, "plog.log");
    EXPECT_EQ(row->max_size, 0x80000u);

    // Types 5 and 88 share the name plog.log but resolve to different rows, so a file name does
    // not identify a type.
    row = plog_get_filename(88);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row, &plog_file_info_table[92]);
    EXPECT_STREQ(row->file_name, "plog.log");

    /* The first row of a file type gives the size. */
    EXPECT_EQ(plog_get_filename(35), &plog_file_info_table[64]);
    EXPECT_EQ(plog_get_filename(35)->max_size, 0x80000u);
    EXPECT_EQ(plog_get_filename(37), &plog_file_info_table[60]);
    EXPECT_EQ(plog_get_filename(37)->max_size, 0x80000u);

    // Types 2, 23 and 128 lie within the range the table permits but have no row. 65536 + 5 would
    // turn into 5 if the argument were cut to 16 bits.
    for (uint32_t ft : {0u, 2u, 23u, 128u, 129u, 300u, 65536u + 5u})
        EXPECT_EQ(plog_get_filename(ft), nullptr) << ft;
}

TEST(Registry, ComponentLookup)
{
    const plog_file_info_t *row = plog_find_display_row(74, 4);
    EXPECT_EQ(row, &plog_file_info_table[67]);
    EXPECT_FALSE(plog_row_has_plugin(row));

    row = plog_find_display_row(1130, 4);
    EXPECT_EQ(row, &plog_file_info_table[1]);
    EXPECT_TRUE(plog_row_has_plugin(row));

    row = plog_find_display_row(249, 5);
    EXPECT_EQ(row, &plog_file_info_table[0]);
    EXPECT_STREQ(row->lib_name, "plog_err_msg");
    EXPECT_STREQ(row->func_name, "plog_sys_srvc_print");

    // 249 with the same second argument finds row 0, so a miss depends on the first argument too.
    EXPECT_EQ(plog_find_display_row(80, 5), nullptr);
}

TEST(Registry, TableInvariants)
{
    std::map<uint16_t, std::string> names;
    std::set<std::pair<uint16_t, uint16_t>> pairs;
    for (const auto &row : plog_file_info_table) {
        ASSERT_GE(row.file_type, 1);
        ASSERT_LE(row.file_type, 128);
        EXPECT_TRUE(pairs.insert({row.uuid, row.file_type}).second)
            << row.uuid << "/" << row.file_type;
        // emplace keeps the first name stored for a type, so each later row of that type is
        // compared with it.
        auto [it, fresh] = names.emplace(row.file_type, row.file_name);
        EXPECT_EQ(it->second, row.file_name) << "file type " << row.file_type;
        EXPECT_TRUE(std::string(row.file_name).ends_with(".log"));
        // A row without a library holds the text "NULL" as its function name, not a null pointer.
        EXPECT_EQ(row.lib_name == nullptr, std::string(row.func_name) == "NULL");
        EXPECT_LE(std::string(row.file_name).size(), 118u);
    }
    EXPECT_EQ(names.size(), 71u);
    std::map<std::string, uint16_t> by_name;
    for (const auto &[ft, name] : names) {
        // These two share plog.log; every other name must belong to a single type.
        if (ft == 5 || ft == 88)
            continue;
        EXPECT_TRUE(by_name.emplace(name, ft).second) << name << " names two file types";
    }
}

TEST(Registry, PrintFileTypeList)
{
    const std::string out =
        plog::test::capture_stdout([] { EXPECT_EQ(plog_print_file_type_list(), 0); });
    const std::string rule = " -------------------------------------------------------------\n";
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t nl = out.find('\n', pos);
        // Each piece keeps its newline, so the comparisons below cover line ends as well.
        lines.push_back(out.substr(pos, nl - pos + 1));
        pos = nl + 1;
    }
    // Four lines are not data: rule, title, rule and the closing rule. Data runs from index 3 to 3
    // + 70.
    ASSERT_EQ(lines.size(), 71u + 4u);
    EXPECT_EQ(lines[0], rule);
    EXPECT_EQ(lines[1], "| FILE TYPE |  FILE NAME                                      |\n");
    EXPECT_EQ(lines[2], rule);
    EXPECT_EQ(lines.back(), rule);
    EXPECT_EQ(lines[3], "|         1 | exception.log                                   |\n");
    EXPECT_EQ(lines[3 + 70], "|       127 | rewrite.log                                     |\n");
    EXPECT_NE(out.find("|         5 | plog.log                                        |\n"),
              std::string::npos);
    EXPECT_NE(out.find("|        88 | plog.log                                        |\n"),
              std::string::npos);
}

} // namespace
