/* A temporary persistent log store and socket directory for one test: the
   library reads the store through plog_store_dir_set, the transport uses the
   socket directory through RTQ_SOCKET_DIR; both go away with the object. */
#ifndef PLOG_TESTS_TEMP_STORE_H
#define PLOG_TESTS_TEMP_STORE_H

#include <string>

#include "tools/common/plog_image.h"

namespace plog::test
{

class TempStore
{
  public:
    TempStore();
    ~TempStore();
    TempStore(const TempStore &) = delete;
    TempStore &operator=(const TempStore &) = delete;

    const std::string &dir() const { return dir_; }
    const std::string &socket_dir() const { return sock_dir_; }
    std::string path(const std::string &file_name) const { return dir_ + "/" + file_name; }

    /* Writes a file into the store. */
    void write(const std::string &file_name, const image::Bytes &bytes) const;
    /* Removes a file from the store, if present. */
    void remove(const std::string &file_name) const;

  private:
    std::string root_;
    std::string dir_;
    std::string sock_dir_;
};

} // namespace plog::test

#endif
