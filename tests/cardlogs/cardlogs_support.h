/* Shared pieces of the card and hardware log display tests: the calls the
   recording plug-in saw, the debug history, and a display context over a
   file, either opened by the library or over an exact-size copy (so that a
   read past the end shows under the address sanitizer). */
#ifndef PLOG_TESTS_CARDLOGS_SUPPORT_H
#define PLOG_TESTS_CARDLOGS_SUPPORT_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/plog_host.h"
#include "plugins/brik_cli/brik_cli_layout.h"
#include "store/plog_store.h"
#include "tests/cardlogs/recording_plugin.h"
#include "tests/support/fixture.h"

namespace plog::test
{

/* The recording plug-in, loaded once; the library's own loads of
   "libbrik_cli.so" find this same object. */
class Recorder
{
  public:
    static Recorder &get()
    {
        static Recorder r;
        return r;
    }
    bool ok() const { return count_ != nullptr && get_ != nullptr && clear_ != nullptr; }
    void clear() const { clear_(); }
    std::vector<brik_rec_call_t> calls() const
    {
        std::vector<brik_rec_call_t> out(count_());
        for (size_t i = 0; i < out.size(); ++i)
            get_(i, &out[i]);
        return out;
    }

  private:
    Recorder()
    {
        handle_ = dlopen("libbrik_cli.so", RTLD_NOW);
        if (handle_ == nullptr)
            return;
        count_ = reinterpret_cast<brik_rec_count_t>(dlsym(handle_, "brik_rec_count"));
        get_ = reinterpret_cast<brik_rec_get_t>(dlsym(handle_, "brik_rec_get"));
        clear_ = reinterpret_cast<brik_rec_clear_t>(dlsym(handle_, "brik_rec_clear"));
    }
    void *handle_ = nullptr;
    brik_rec_count_t count_ = nullptr;
    brik_rec_get_t get_ = nullptr;
    brik_rec_clear_t clear_ = nullptr;
};

/* Texts of the debug history events, oldest first (the record is the word
   101, then the text and its NUL). */
inline std::vector<std::string> hist_texts()
{
    std::vector<std::string> out;
    for (size_t i = 0; i < plog_host_hist_count(); ++i) {
        uint32_t event = 0, length = 0;
        std::vector<char> buf(1024, '\0');
        plog_host_hist_get(i, &event, buf.data(), static_cast<uint32_t>(buf.size() - 1), &length);
        uint32_t word = 0;
        std::memcpy(&word, buf.data(), 4);
        EXPECT_EQ(event, 0x730000u);
        EXPECT_EQ(word, 101u);
        EXPECT_EQ(length, std::strlen(buf.data() + 4) + 5);
        out.emplace_back(buf.data() + 4);
    }
    return out;
}

/* A display context over a file's bytes. */
class FileCtx
{
  public:
    /* Written to the store and opened by the library, as the driver does. */
    FileCtx(const TempStore &store, uint32_t file_type, const Bytes &bytes)
    {
        const plog_file_info_t *row = plog_get_filename(file_type);
        store.write(row->file_name, bytes);
        opened_ = plog_file_open(&ctx_, file_type) == 0;
        EXPECT_TRUE(opened_) << "the library refused the fixture";
    }
    /* Over an exact-size heap copy: for damage that the open itself refuses. */
    explicit FileCtx(const Bytes &bytes) : copy_(bytes)
    {
        ctx_.base = copy_.data();
        ctx_.size = static_cast<uint32_t>(copy_.size());
    }
    ~FileCtx()
    {
        if (opened_)
            plog_file_close(&ctx_);
    }
    FileCtx(const FileCtx &) = delete;
    FileCtx &operator=(const FileCtx &) = delete;

    plog_file_ctx_t *ctx() { return &ctx_; }
    /* Offset of an address in the file, -1 for null. */
    long off(const void *p) const
    {
        return p == nullptr ? -1 : static_cast<const uint8_t *>(p) - ctx_.base;
    }

  private:
    plog_file_ctx_t ctx_{};
    Bytes copy_;
    bool opened_ = false;
};

template <typename T> Bytes bytes_of(const T &rec)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&rec);
    return Bytes(p, p + sizeof rec);
}

/* A ring entry of the card's own component with a fixed-size payload. */
template <typename T> Entry record_entry(const T &rec, uint32_t sec = 0)
{
    Entry e;
    e.uuid = 298;
    e.data_type = 1;
    e.sec = sec;
    e.payload = bytes_of(rec);
    return e;
}

/* Rewrites the ring global header of a file image (sealed). */
inline void set_gheader(Bytes &file, uint32_t wrap_off, uint32_t oldest_off, uint32_t write_off)
{
    image::encode_gheader(file.data(), wrap_off, oldest_off, write_off);
}

/* Base for tests that read the recording plug-in and the debug history. */
class RecordingTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(Recorder::get().ok())
            << "libbrik_cli.so is not the recording plug-in: check LD_LIBRARY_PATH";
        Recorder::get().clear();
        plog_host_hist_clear();
    }
    static std::vector<brik_rec_call_t> calls() { return Recorder::get().calls(); }
};

} // namespace plog::test

#endif
