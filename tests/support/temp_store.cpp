/*
 * Makes a new directory tree for each object, points the library and the environment at it, and
 * undoes both settings before deleting the tree. The environment belongs to the whole process, so
 * a second object alive at the same time would take over the socket directory.
 */
#include "tests/support/temp_store.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "plog_err_msg.h"

namespace plog::test
{

TempStore::TempStore()
{
    char tmpl[] = "/tmp/plog-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    dir_ = root_ + "/store";
    sock_dir_ = root_ + "/rtq";
    std::filesystem::create_directory(dir_);
    std::filesystem::create_directory(sock_dir_);
    if (plog_store_dir_set(dir_.c_str()) != 0)
        throw std::runtime_error("plog_store_dir_set failed");
    setenv("RTQ_SOCKET_DIR", sock_dir_.c_str(), 1);
}

TempStore::~TempStore()
{
    plog_store_dir_set(nullptr);
    unsetenv("RTQ_SOCKET_DIR");
    // Taking an error_code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void TempStore::write(const std::string &file_name, const image::Bytes &bytes) const
{
    if (!image::write_file(path(file_name), bytes))
        throw std::runtime_error("cannot write " + path(file_name));
}

void TempStore::remove(const std::string &file_name) const
{
    std::error_code ec;
    std::filesystem::remove(path(file_name), ec);
}

} // namespace plog::test
